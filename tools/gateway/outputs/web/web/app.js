// The gateway's live page: the layout and every change of a station arrive
// as server-sent events; the page keeps the trend of the gates ticked for it.
"use strict";

const page = { layout: null, stations: {}, received: {}, trend: {}, chart: null, writing: null, releasing: null };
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

function twoDigits(n) {
  return String(n).padStart(2, "0");
}

// "14:05" of an ISO time, in the browser's time zone.
function clockText(iso) {
  const time = new Date(iso);
  return twoDigits(time.getHours()) + ":" + twoDigits(time.getMinutes());
}

function buildStation(station) {
  const section = el("section", { "data-station": station.name });
  const title = el("h2", {}, station.name + " ");
  title.append(el("span", { class: "state", "data-state": "starting" }, "starting"));
  title.append(el("span", { class: "reason" }));
  if (station.release) {
    const release = el("button", { type: "button", class: "release" }, "Release the port…");
    release.addEventListener("click", () => openRelease(station));
    title.append(release);
  }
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

// The value as people read it, as the gateway renders it (the same text
// everywhere), with the words' S5 notation as a hint where it says more,
// and the gate's problem where it has one.
function valueCell(cell, gate, data) {
  cell.replaceChildren(el("span", { class: "text" }, data.text === "" ? "–" : data.text));
  if (data.s5 && data.s5 !== data.text) {
    cell.append(el("span", { class: "s5", title: "S5 notation: the words as the programming software shows them" },
      gate.format + " " + data.s5));
  }
  if (data.problem) cell.append(el("span", { class: "problem" }, data.problem));
}

function stateText(station) {
  if (station.state === "released" && station.until) return "released until " + clockText(station.until);
  return station.label;
}

function showStation(station) {
  const now = Date.now();
  page.stations[station.name] = station;
  page.received[station.name] = now;
  const section = document.querySelector(`section[data-station="${CSS.escape(station.name)}"]`);
  if (!section) return;
  const state = section.querySelector(".state");
  state.dataset.state = station.state;
  state.textContent = stateText(station);
  section.querySelector(".reason").textContent = station.reason;
  const release = section.querySelector("button.release");
  if (release) release.textContent = station.state === "released" ? "Take the port back…" : "Release the port…";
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

function currentText(stationName, gateName) {
  const station = page.stations[stationName];
  const data = station && station.gates.find((g) => g.name === gateName);
  return data && data.text !== "" ? data.text : "–";
}

function openWrite(station, gate) {
  page.writing = { station: station.name, gate, request: null };
  $("write-gate").textContent = station.name + "/" + gate.name;
  const limits = [gate.min !== undefined ? "min " + gate.min : "", gate.max !== undefined ? "max " + gate.max : ""].filter(Boolean);
  const kind = gate.format === "bit" ? "0 or 1" : gate.numeric ? "the value as the table shows it" + (gate.unit ? ", in " + gate.unit : "") : "two characters";
  $("write-where").textContent = gate.address + " " + gate.format + ": " + kind + (limits.length ? "; " + limits.join(", ") : "");
  $("write-notation-choice").hidden = !(gate.numeric && gate.format !== "bit");
  $("write-format").textContent = gate.format;
  $("write-notation").checked = false;
  $("write-value").value = "";
  $("write-result").textContent = "";
  delete $("write-result").dataset.ok;
  editWrite();
  $("write").showModal();
}

const plainNumber = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

// What the page sends for the text typed: the value as published (a JSON
// number), the characters of a KC gate, or {"s5": ...} when the S5
// notation is ticked. `shown` is the value as the question says it.
function writeRequest(gate, text, s5) {
  if (text === "") return { error: "Enter a value." };
  if (gate.format === "bit") return text === "0" || text === "1" ? { value: Number(text), shown: text } : { error: "A bit is 0 or 1." };
  if (!gate.numeric) return { value: text, shown: text };
  if (s5) return { value: { s5: text }, shown: gate.format + " " + text };
  if (!plainNumber.test(text)) return { error: "Enter a number such as 19.5, or tick the S5 notation." };
  return { value: Number(text), shown: text + (gate.unit ? " " + gate.unit : "") };
}

// The field can be changed again; nothing is asked.
function editWrite() {
  if (page.writing) page.writing.request = null;
  $("write-value").readOnly = false;
  $("write-notation").disabled = false;
  $("write-question").hidden = true;
  $("write-confirm").hidden = true;
  $("write-change").hidden = true;
  $("write-ask").hidden = false;
}

// Asks about one value and holds exactly that one: the field is frozen, and
// "Yes" writes what was asked about, whatever the field holds by then.
function askWrite() {
  const input = $("write-value");
  input.setCustomValidity("");
  const { station, gate } = page.writing;
  const request = writeRequest(gate, input.value.trim(), $("write-notation").checked);
  if (request.error) {
    input.setCustomValidity(request.error);
    input.reportValidity();
    return;
  }
  page.writing.request = request.value;
  input.readOnly = true;
  $("write-notation").disabled = true;
  $("write-question").textContent =
    `Write ${station}/${gate.name} (${gate.address}) in the PLC: ${currentText(station, gate.name)} → ${request.shown}?`;
  $("write-question").hidden = false;
  $("write-confirm").hidden = false;
  $("write-change").hidden = false;
  $("write-ask").hidden = true;
}

async function postJson(path, body) {
  const response = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return response.json();
}

async function confirmWrite() {
  const writing = page.writing;
  if (!writing || writing.request === null) return;
  const value = writing.request;
  writing.request = null;  // one answer, one write
  $("write-confirm").hidden = true;
  $("write-change").hidden = true;
  const result = $("write-result");
  result.textContent = "writing…";
  delete result.dataset.ok;
  try {
    const answer = await postJson("/write", { station: writing.station, gate: writing.gate.name, value });
    result.dataset.ok = String(answer.ok === true);
    const holds = answer.text !== undefined ? "the PLC holds " + answer.text : "";
    const before = answer.before_text !== undefined ? " (was " + answer.before_text + ")" : "";
    result.textContent = answer.ok ? "Written: " + holds + before + "." : "Not written: " + answer.error + (holds ? "; " + holds + "." : "");
  } catch (error) {
    result.dataset.ok = "false";
    result.textContent = "Not written: " + error;
  }
  editWrite();
}

function openRelease(station) {
  const data = page.stations[station.name];
  const back = data !== undefined && data.state === "released";
  page.releasing = { station: station.name, port: station.port, back, minutes: null };
  $("release-station").textContent = station.name + " (" + station.port + ")";
  $("release-minutes-choice").hidden = back;
  $("release-ask").textContent = back ? "Take it back…" : "Release…";
  $("release-result").textContent = "";
  delete $("release-result").dataset.ok;
  editRelease();
  $("release").showModal();
}

function editRelease() {
  if (page.releasing) page.releasing.minutes = null;
  $("release-minutes").readOnly = false;
  $("release-question").hidden = true;
  $("release-confirm").hidden = true;
  $("release-change").hidden = true;
  $("release-ask").hidden = false;
}

function askRelease() {
  const releasing = page.releasing;
  if (releasing.back) {
    releasing.minutes = 0;
    $("release-question").textContent = `Take the port ${releasing.port} of ${releasing.station} back now? The gateway opens it again and polls.`;
  } else {
    const input = $("release-minutes");
    if (!input.reportValidity()) return;
    releasing.minutes = Number(input.value);
    input.readOnly = true;
    $("release-question").textContent =
      `Release the port ${releasing.port} of ${releasing.station} for ${input.value} min? The gateway closes it and polls nothing until then.`;
  }
  $("release-question").hidden = false;
  $("release-confirm").hidden = false;
  $("release-change").hidden = false;
  $("release-ask").hidden = true;
}

async function confirmRelease() {
  const releasing = page.releasing;
  if (!releasing || releasing.minutes === null) return;
  const minutes = releasing.minutes;
  releasing.minutes = null;
  $("release-confirm").hidden = true;
  $("release-change").hidden = true;
  const result = $("release-result");
  result.textContent = minutes > 0 ? "releasing…" : "taking it back…";
  try {
    const answer = await postJson("/release", { station: releasing.station, minutes });
    result.dataset.ok = String(answer.ok === true);
    if (!answer.ok) result.textContent = "Not done: " + answer.error;
    else result.textContent = answer.until ? "Released until " + clockText(answer.until) + "." : "Taken back: the gateway opens the port again.";
  } catch (error) {
    result.dataset.ok = "false";
    result.textContent = "Not done: " + error;
  }
  $("release-ask").hidden = true;
}

// The gateway's other parts (the buffer, the Modbus server, ...): a line
// each with its condition, why, and its figures.
function figureText(value) {
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}

function showParts(parts) {
  const section = $("parts");
  section.hidden = parts.length === 0;
  const list = section.querySelector(".parts");
  list.replaceChildren(...parts.map((part) => {
    const line = el("p", { "data-part": part.name });
    line.append(el("strong", {}, part.name + " "));
    line.append(el("span", { class: "condition", "data-condition": part.condition }, part.condition));
    if (part.problem) line.append(el("span", { class: "problem" }, part.problem));
    const stats = el("span", { class: "stats" });
    for (const [name, value] of part.figures) {
      stats.append(el("span", { "data-figure": name }, name.replaceAll("_", " ") + " " + figureText(value)));
    }
    line.append(stats);
    return line;
  }));
}

function connect() {
  const source = new EventSource("/events");
  source.addEventListener("layout", (event) => showLayout(JSON.parse(event.data)));
  source.addEventListener("station", (event) => showStation(JSON.parse(event.data)));
  source.addEventListener("parts", (event) => showParts(JSON.parse(event.data)));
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
$("write-change").addEventListener("click", editWrite);
$("write-cancel").addEventListener("click", () => $("write").close());
$("write-form").addEventListener("submit", (event) => { event.preventDefault(); if (page.writing.request === null) askWrite(); });
$("release-ask").addEventListener("click", askRelease);
$("release-confirm").addEventListener("click", confirmRelease);
$("release-change").addEventListener("click", editRelease);
$("release-cancel").addEventListener("click", () => $("release").close());
$("release-form").addEventListener("submit", (event) => { event.preventDefault(); if (page.releasing.minutes === null) askRelease(); });
setInterval(() => { showAges(); drawTrend(); }, 1000);
connect();
