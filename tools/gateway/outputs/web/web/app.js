// The gateway's live page: the layout and every change of a station arrive
// as server-sent events; the page keeps the trend of the gates ticked for it.
"use strict";

const page = { layout: null, stations: {}, received: {}, trend: {}, chart: null, writing: null };
const $ = (id) => document.getElementById(id);

function el(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function ageText(seconds) {
  if (seconds === null || seconds === undefined) return "–";
  if (seconds < 10) return seconds.toFixed(1) + " s";
  if (seconds < 120) return Math.round(seconds) + " s";
  return Math.round(seconds / 60) + " min";
}

function numberText(value) {
  return Number.isInteger(value) ? String(value) : String(Math.round(value * 1000) / 1000);
}

function buildStation(station) {
  const section = el("section", { "data-station": station.name });
  const title = el("h2", {}, station.name + " ");
  title.append(el("span", { class: "state", "data-state": "starting" }, "starting"));
  section.append(title);
  section.append(el("p", { class: "stats" }));
  const table = el("table");
  const head = el("tr");
  for (const name of ["Gate", "Address", "Value", "Quality", "Age", "Trend", ""]) head.append(el("th", {}, name));
  const thead = el("thead");
  thead.append(head);
  table.append(thead);
  const body = el("tbody");
  station.gates.forEach((gate, index) => {
    const row = el("tr", { "data-gate": gate.name });
    row.append(el("td", { class: "name" }, gate.name));
    row.append(el("td", { class: "address", "data-label": "Address" }, gate.address + " " + gate.format));
    row.append(el("td", { class: "value", "data-label": "Value" }, "–"));
    row.append(el("td", { class: "quality", "data-label": "Quality" }, "–"));
    row.append(el("td", { class: "age", "data-label": "Age" }, "–"));
    const plot = el("td", { class: "plot-choice", "data-label": "Trend" });
    if (gate.numeric && page.layout.chart) {
      const box = el("input", { type: "checkbox", "aria-label": "plot " + gate.name });
      box.checked = index < 2;
      box.addEventListener("change", drawTrend);
      plot.append(box);
    }
    row.append(plot);
    const action = el("td", { class: "action" });
    if (gate.writable) {
      const button = el("button", { type: "button", class: "write" }, "Write…");
      button.addEventListener("click", () => openWrite(station, gate));
      action.append(button);
    }
    row.append(action);
    body.append(row);
  });
  table.append(body);
  section.append(table);
  return section;
}

function showLayout(layout) {
  page.layout = layout;
  $("gateway").textContent = layout.gateway;
  $("trend-span").textContent = "(last " + layout.trendMinutes + " min)";
  const stations = $("stations");
  stations.replaceChildren(...layout.stations.map(buildStation));
  if (!layout.chart) {
    showTrendNote("No trend plots: the gateway has no plotting library (Debian package libjs-chart.js).");
  } else if (!page.chart) {
    const script = el("script", { src: "/chart.js" });
    script.onload = makeChart;
    script.onerror = () => showTrendNote("No trend plots: the plotting library did not load.");
    document.head.append(script);
  }
}

function showTrendNote(text) {
  $("trend-note").textContent = text;
  $("trend-note").hidden = false;
  document.querySelector(".plot").hidden = true;
}

function layoutGate(stationName, gateName) {
  const station = page.layout.stations.find((s) => s.name === stationName);
  return station && station.gates.find((g) => g.name === gateName);
}

function valueCell(cell, gate, data) {
  if (data.value === null) {
    cell.textContent = "–";
    return;
  }
  if (gate.scaled) {
    cell.textContent = numberText(data.value) + (gate.unit ? " " + gate.unit : "");
    cell.append(el("span", { class: "raw" }, gate.format + " " + data.text));
  } else {
    cell.textContent = data.text + (gate.unit ? " " + gate.unit : "");
  }
}

function showStation(station) {
  const now = Date.now();
  page.stations[station.name] = station;
  page.received[station.name] = now;
  const section = document.querySelector(`section[data-station="${CSS.escape(station.name)}"]`);
  if (!section) return;
  const state = section.querySelector(".state");
  state.dataset.state = station.state;
  state.textContent = station.state;
  const stats = section.querySelector(".stats");
  const counters = station.counters;
  stats.replaceChildren(
    el("span", { "data-stat": "round" }, "round " + counters.round_ms.toFixed(1) + " ms (max " + counters.round_ms_max.toFixed(1) + ")"),
    el("span", { "data-stat": "rounds" }, counters.rounds + " rounds"),
    el("span", { "data-stat": "failures" }, counters.failures + " failed reads"),
    el("span", { "data-stat": "retries" }, counters.retries + " retries"),
    el("span", { "data-stat": "reopenings" }, counters.reopenings + " reopenings"),
    el("span", { "data-stat": "writes" }, counters.writes + " writes, " + counters.writes_refused + " refused"));
  for (const data of station.gates) {
    const gate = layoutGate(station.name, data.name);
    const row = section.querySelector(`tr[data-gate="${CSS.escape(data.name)}"]`);
    if (!gate || !row) continue;
    valueCell(row.querySelector(".value"), gate, data);
    const quality = row.querySelector(".quality");
    quality.dataset.quality = data.quality;
    quality.textContent = data.quality;
    if (gate.numeric && typeof data.value === "number" && data.quality === "good") {
      const key = station.name + "/" + data.name;
      const samples = page.trend[key] || (page.trend[key] = []);
      const at = now - data.age * 1000;
      if (!samples.length || samples[samples.length - 1].at < at) samples.push({ at, value: data.value });
    }
  }
  showAges();
}

function showAges() {
  const now = Date.now();
  for (const [name, station] of Object.entries(page.stations)) {
    const since = (now - page.received[name]) / 1000;
    const section = document.querySelector(`section[data-station="${CSS.escape(name)}"]`);
    for (const data of station.gates) {
      const row = section && section.querySelector(`tr[data-gate="${CSS.escape(data.name)}"] .age`);
      if (row) row.textContent = data.age === null ? "–" : ageText(data.age + since);
    }
  }
}

function makeChart() {
  page.chart = new Chart($("plot"), {
    type: "line",
    data: { datasets: [] },
    options: {
      animation: false, maintainAspectRatio: false, parsing: false, normalized: true,
      scales: { x: { type: "linear", title: { display: true, text: "seconds ago" } } },
      elements: { point: { radius: 0 }, line: { borderWidth: 2 } },
    },
  });
  drawTrend();
}

const colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];

function drawTrend() {
  if (!page.chart || !page.layout) return;
  const now = Date.now();
  const span = page.layout.trendMinutes * 60000;
  const datasets = [];
  for (const station of page.layout.stations) {
    for (const gate of station.gates) {
      const key = station.name + "/" + gate.name;
      const samples = (page.trend[key] || []).filter((s) => now - s.at <= span);
      page.trend[key] = samples;
      const box = document.querySelector(`section[data-station="${CSS.escape(station.name)}"] tr[data-gate="${CSS.escape(gate.name)}"] input`);
      if (!box || !box.checked) continue;
      const colour = colours[datasets.length % colours.length];
      datasets.push({
        label: key + (gate.unit ? " [" + gate.unit + "]" : ""), borderColor: colour, backgroundColor: colour, stepped: true,
        data: samples.map((s) => ({ x: (s.at - now) / 1000, y: s.value })),
      });
    }
  }
  page.chart.options.scales.x.min = -span / 1000;
  page.chart.options.scales.x.max = 0;
  page.chart.data.datasets = datasets;
  page.chart.update("none");
}

function openWrite(station, gate) {
  page.writing = { station: station.name, gate };
  $("write-gate").textContent = station.name + "/" + gate.name;
  const limits = [gate.min !== undefined ? "min " + gate.min : "", gate.max !== undefined ? "max " + gate.max : ""].filter(Boolean);
  $("write-where").textContent = gate.address + " " + gate.format + (gate.scaled ? ", scaled value" : "") +
    (gate.unit ? " in " + gate.unit : "") + (limits.length ? "; " + limits.join(", ") : "");
  $("write-value").value = "";
  $("write-question").hidden = true;
  $("write-confirm").hidden = true;
  $("write-ask").hidden = false;
  $("write-result").textContent = "";
  delete $("write-result").dataset.ok;
  $("write").showModal();
}

function askWrite() {
  if (!$("write-form").reportValidity()) return;
  const { station, gate } = page.writing;
  $("write-question").textContent = `Write ${$("write-value").value} to ${station}/${gate.name} (${gate.address}) in the PLC?`;
  $("write-question").hidden = false;
  $("write-confirm").hidden = false;
  $("write-ask").hidden = true;
}

// Scaled values and bits go as numbers; every other value as text in its
// format's notation, as the table shows it.
function writeValue(gate, text) {
  if ((gate.scaled || gate.format === "bit") && text.trim() !== "" && !isNaN(Number(text))) return Number(text);
  return text;
}

async function confirmWrite() {
  const { station, gate } = page.writing;
  $("write-confirm").hidden = true;
  $("write-question").hidden = true;
  $("write-ask").hidden = false;
  const result = $("write-result");
  result.textContent = "writing…";
  try {
    const response = await fetch("/write", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ station, gate: gate.name, value: writeValue(gate, $("write-value").value) }),
    });
    const answer = await response.json();
    result.dataset.ok = String(answer.ok === true);
    result.textContent = answer.ok ? "Written; the PLC holds " + (answer.value ?? "") + "." : "Not written: " + answer.error;
  } catch (error) {
    result.dataset.ok = "false";
    result.textContent = "Not written: " + error;
  }
}

function connect() {
  const source = new EventSource("/events");
  source.addEventListener("layout", (event) => showLayout(JSON.parse(event.data)));
  source.addEventListener("station", (event) => showStation(JSON.parse(event.data)));
  source.onopen = () => { $("link").dataset.link = "live"; $("link").textContent = "live"; };
  source.onerror = () => {
    $("link").dataset.link = "lost";
    $("link").textContent = "connection lost, retrying…";
    // EventSource retries by itself, but not after a refusal (too many pages open).
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 5000);
  };
}

$("write-ask").addEventListener("click", askWrite);
$("write-confirm").addEventListener("click", confirmWrite);
$("write-cancel").addEventListener("click", () => $("write").close());
$("write-form").addEventListener("submit", (event) => { event.preventDefault(); askWrite(); });
setInterval(() => { showAges(); drawTrend(); }, 1000);
connect();
