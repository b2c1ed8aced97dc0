/*
 * Turns configuration and live snapshots into the JSON the page reads: PageLayout once for what
 * stays fixed, PageStation for each station update, PageParts for the gateway's other parts.
 * PageStation pairs each snapshot gate with the configured gate at the same index, so both lists
 * must be in the same order.
 */
#include "web_model.h"

#include "state_json.h"
#include "value_text.h"

namespace oxak7::gateway {

nlohmann::json PageLayout(const GatewayConfig& config, bool chartAvailable) {
  nlohmann::json stations = nlohmann::json::array();
  for (const auto& station : config.stations) {
    nlohmann::json gates = nlohmann::json::array();
    for (const auto& gate : station.gates) {
      const bool scaled = gate.format.Scaled();
      // "writable" is true only when the gate allows writes and the HTTP configuration enables
      // them, and "numeric" is the negation of TextValue.
      nlohmann::json entry = {{"name", gate.name},
                              {"address", gate.addressText},
                              {"format", gate.format.Name()},
                              {"scaled", scaled},
                              {"numeric", !gate.format.TextValue()},
                              {"unit", UnitOf(gate)},
                              {"writable", gate.writable && config.http.writes}};
      // min and max keys appear only when configured, so the page must read a missing key as no
      // limit.
      if (gate.min) entry["min"] = *gate.min;
      if (gate.max) entry["max"] = *gate.max;
      gates.push_back(entry);
    }
    stations.push_back({{"name", station.name},
                        {"port", station.port},
                        {"release", station.allowRelease && config.http.writes},
                        {"gates", gates}});
  }
  return {{"gateway", config.name},
          {"writes", config.http.writes},
          {"trendMinutes", config.http.trendMinutes},
          {"chart", chartAvailable},
          {"stations", stations}};
}

nlohmann::json PageStation(const StationConfig& config, const StationSnapshot& station, WallClock::time_point now) {
  nlohmann::json gates = nlohmann::json::array();
  // Stops at the shorter of the two gate lists, so entries beyond the other list's end are left
  // out.
  for (std::size_t i = 0; i < station.gates.size() && i < config.gates.size(); ++i) {
    const GateSnapshot& gate = station.gates[i];
    nlohmann::json entry = {{"name", gate.name},
                            {"quality", QualityName(gate.quality)},
                            {"text", ValueForPeople(config.gates[i], gate)},
                            {"s5", S5Notation(config.gates[i], gate)},
                            {"problem", gate.quality == Quality::kGood ? std::string() : gate.problem}};
    if (gate.hasValue) {
      if (gate.value.isText) {
        entry["value"] = gate.value.text;
      } else {
        entry["value"] = gate.value.number;
      }
      // Age in seconds as a fraction: a value read 1.5 seconds before `now` gives 1.5.
      entry["age"] = std::chrono::duration<double>(now - gate.readAt).count();
    } else {
      // A gate with no value sends JSON null for both value and age.
      entry["value"] = nullptr;
      entry["age"] = nullptr;
    }
    gates.push_back(entry);
  }
  const ConditionRow& row = RowOf(station.condition);
  nlohmann::json page = {{"name", station.name},
                         {"state", row.name},
                         {"label", row.label},
                         {"reason", station.reason},
                         {"writesQueued", station.writesQueued},
                         {"counters", CountersJson(station.counters)},
                         {"gates", gates}};
  // "until" is present only while the station holds a release end time.
  if (station.releasedUntil) page["until"] = IsoTime(*station.releasedUntil);
  return page;
}

nlohmann::json PageParts(const std::vector<PartReport>& parts) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& part : parts) {
    nlohmann::json figures = nlohmann::json::array();
    // Each figure becomes a two-element array [name, value] in a list, which keeps the part's
    // order; a nlohmann::json object would sort the names.
    for (const auto& [name, value] : part.figures) figures.push_back({name, value});
    all.push_back(
        {{"name", part.name}, {"condition", part.condition}, {"problem", part.problem}, {"figures", figures}});
  }
  return all;
}

}  // namespace oxak7::gateway
