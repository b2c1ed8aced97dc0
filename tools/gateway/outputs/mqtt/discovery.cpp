#include "discovery.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "publishing.h"
#include "value_text.h"

namespace oxak7::gateway {

using nlohmann::json;

Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate) {
  const Topics topics{config.broker.prefix};
  const std::string id = "oxak7_" + config.name + "_" + station.name + "_" + gate.name;
  std::string component = "sensor";
  if (gate.format.bit)
    component = gate.writable ? "switch" : "binary_sensor";
  else if (gate.writable && !gate.format.TextValue())
    component = "number";
  json payload = {
      {"name", gate.name},
      {"unique_id", id},
      {"object_id", id},
      {"state_topic", topics.Gate(station.name, gate.name)},
      {"value_template", "{{ value_json.value }}"},
      {"availability_topic", topics.StationStatus(station.name)},
      // Only "online" means live values; every other condition of the
      // station makes the entities unavailable.
      {"availability_template", "{{ 'online' if value == 'online' else 'offline' }}"},
      {"device",
       {{"identifiers", {"oxak7_" + config.name + "_" + station.name}},
        {"name", "S5 " + station.name},
        {"manufacturer", "Siemens"},
        {"model", "S5 135-U"}}},
  };
  if (gate.format.bit) {
    payload["payload_on"] = 1;
    payload["payload_off"] = 0;
    if (gate.writable) {
      payload["state_on"] = 1;
      payload["state_off"] = 0;
    }
  }
  const std::string unit = UnitOf(gate);
  if (!unit.empty()) payload["unit_of_measurement"] = unit;
  if (gate.writable) payload["command_topic"] = topics.Set(station.name, gate.name);
  if (component == "number") {
    payload["min"] = gate.min.value_or(-1e9);
    payload["max"] = gate.max.value_or(1e9);
    payload["step"] = std::fabs(gate.format.scale.factor) < 1 ? std::fabs(gate.format.scale.factor) : 1;
  }
  return {config.broker.discoveryPrefix + "/" + component + "/" + id + "/config", payload.dump()};
}

}  // namespace oxak7::gateway
