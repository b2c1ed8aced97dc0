/*
 * Turns the configuration and live snapshots into JSON for the web page. PageLayout describes the
 * structure that stays fixed while the gateway runs, and PageStation gives each gate's current
 * value, quality and age along with the station's state. GateText renders a raw value through the
 * s5data formatting, and PageStationState turns the station's state into the word shown to an
 * operator.
 */
#include "web_model.h"

#include <span>

#include "publishing.h"
#include "s5data/format.h"

namespace oxak7::gateway {

// Only an online station looks at its gates, and a single stale gate is enough to show the whole
// station as "stale".
const char* PageStationState(const StationSnapshot& station) {
  switch (station.state) {
    case StationState::kStarting: return "starting";
    case StationState::kFault: return "reconnecting";
    case StationState::kStopped: return "offline";
    case StationState::kOnline: break;
  }
  for (const auto& gate : station.gates) {
    if (gate.quality == Quality::kStale) return "stale";
  }
  return "polling";
}

std::string GateText(const GateConfig& config, const GateSnapshot& gate) {
  if (!gate.hasValue) return {};
  // Any non-zero raw value of a bit gate shows as "1".
  if (config.format.bit) return gate.raw != 0 ? "1" : "0";
  // A one-word format uses the low 16 bits of the raw value. A two-word format puts the high word
  // first, so raw 0x12345678 becomes {0x1234, 0x5678}.
  std::uint16_t words[2] = {static_cast<std::uint16_t>(gate.raw), 0};
  if (config.format.Words() == 2) {
    words[0] = static_cast<std::uint16_t>(gate.raw >> 16);
    words[1] = static_cast<std::uint16_t>(gate.raw);
  }
  const auto text = s5data::WordsToText(
      config.format.format, std::span<const std::uint16_t>(words, static_cast<std::size_t>(config.format.Words())));
  // Shows "?" when the format rejects the words.
  return text.ok() ? text.value : "?";
}

nlohmann::json PageLayout(const GatewayConfig& config, bool chartAvailable) {
  nlohmann::json stations = nlohmann::json::array();
  for (const auto& station : config.stations) {
    nlohmann::json gates = nlohmann::json::array();
    for (const auto& gate : station.gates) {
      // A gate counts as scaled only when its format is numeric, not a bit, and has a scale that
      // differs from a default-constructed Scale.
      const bool scaled = !gate.format.bit && !gate.format.TextValue() && gate.format.scale != s5data::Scale{};
      nlohmann::json entry = {{"name", gate.name},
                              {"address", gate.addressText},
                              {"format", gate.format.Name()},
                              {"scaled", scaled},
                              {"numeric", !gate.format.TextValue()},
                              {"unit", gate.unit},
                              {"writable", gate.writable && config.http.writes}};
      // The min and max keys are left out when unset, rather than sent as null.
      if (gate.min) entry["min"] = *gate.min;
      if (gate.max) entry["max"] = *gate.max;
      gates.push_back(entry);
    }
    stations.push_back({{"name", station.name}, {"port", station.port}, {"gates", gates}});
  }
  return {{"gateway", config.name},
          {"writes", config.http.writes},
          {"trendMinutes", config.http.trendMinutes},
          {"chart", chartAvailable},
          {"stations", stations}};
}

nlohmann::json PageStation(const StationConfig& config, const StationSnapshot& station, WallClock::time_point now) {
  nlohmann::json gates = nlohmann::json::array();
  // Gates are paired with their configuration by position, and the loop stops at the shorter list
  // so that neither list is indexed past its end.
  for (std::size_t i = 0; i < station.gates.size() && i < config.gates.size(); ++i) {
    const GateSnapshot& gate = station.gates[i];
    nlohmann::json entry = {
        {"name", gate.name}, {"quality", QualityName(gate.quality)}, {"text", GateText(config.gates[i], gate)}};
    if (gate.hasValue) {
      if (gate.value.isText) {
        entry["value"] = gate.value.text;
      } else {
        entry["value"] = gate.value.number;
      }
      // The age is given in seconds as a double, so a value read 1.5 s ago gives 1.5.
      entry["age"] = std::chrono::duration<double>(now - gate.readAt).count();
    } else {
      // Before the first read, both value and age are null and the text is empty.
      entry["value"] = nullptr;
      entry["age"] = nullptr;
    }
    gates.push_back(entry);
  }
  return {{"name", station.name},
          {"state", PageStationState(station)},
          {"counters", CountersJson(station.counters)},
          {"gates", gates}};
}

}  // namespace oxak7::gateway
