#include "discovery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "publishing.h"
#include "value_text.h"

namespace oxak7::gateway {
namespace {

using nlohmann::json;
using s5data::Format;

// Home Assistant's number entity takes no finer step.
constexpr double kFinestStep = 0.001;
// KG's range is near ±1.7e38; a round bound inside it.
constexpr double kMostKg = 1e38;

// Units Home Assistant knows for a device class (only those of the classes
// whose values are measurements: energy, a total, is left out).
const char* DeviceClassOf(const std::string& unit) {
  static constexpr std::pair<std::string_view, const char*> kClasses[] = {
      {"s", "duration"},     {"ms", "duration"},    {"min", "duration"},  {"h", "duration"},   {"d", "duration"},
      {"°C", "temperature"}, {"°F", "temperature"}, {"K", "temperature"}, {"Pa", "pressure"},  {"hPa", "pressure"},
      {"kPa", "pressure"},   {"bar", "pressure"},   {"mbar", "pressure"}, {"psi", "pressure"}, {"V", "voltage"},
      {"mV", "voltage"},     {"A", "current"},      {"mA", "current"},    {"W", "power"},      {"kW", "power"},
      {"Hz", "frequency"},   {"kHz", "frequency"},
  };
  for (const auto& [known, deviceClass] : kClasses) {
    if (unit == known) return deviceClass;
  }
  return nullptr;
}

// Bit patterns and byte pairs are numbers on MQTT, but no measurement to
// average in Home Assistant's statistics.
bool Measurement(const GateFormat& format) {
  return !format.bit && !format.TextValue() && format.format != Format::KH && format.format != Format::KM &&
         format.format != Format::KY;
}

// 3276.7, not the 3276.7000000000003 of 32767 x 0.1.
double Tidy(double value) { return std::strtod(NumberForPeople(value).c_str(), nullptr); }

// The raw range of a format as published before scaling.
std::pair<double, double> FormatRange(Format format) {
  switch (format) {
    case Format::KF: return {-32768, 32767};
    case Format::KZ: return {0, 999};
    case Format::KT: return {0, 9990};
    case Format::KG: return {-kMostKg, kMostKg};
    default: return {0, 65535};
  }
}

// The step of a number entity: the value's own resolution where the format
// has one (a whole raw number times the scale, KT's finest 0.01 s).
double StepOf(const GateFormat& format) {
  if (format.format == Format::KG) return kFinestStep;
  const double raw = format.format == Format::KT ? 0.01 : 1.0;
  return std::max(kFinestStep, Tidy(raw * std::fabs(format.scale.factor)));
}

// Home Assistant's entity ids: lower case letters, digits and single
// underscores.
std::string EntityIdPart(const std::string& text) {
  std::string id;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      id.push_back(static_cast<char>(std::tolower(u)));
    } else if (!id.empty() && id.back() != '_') {
      id.push_back('_');
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

// Every component ComponentOf gives a gate.
constexpr const char* kComponents[] = {"binary_sensor", "switch", "sensor", "text", "number"};

std::string ComponentOf(const GateConfig& gate) {
  if (gate.format.bit) return gate.writable ? "switch" : "binary_sensor";
  if (gate.format.TextValue()) return gate.writable ? "text" : "sensor";
  return gate.writable ? "number" : "sensor";
}

}  // namespace

Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate) {
  const Topics topics{config.broker.prefix};
  const std::string id = "oxak7_" + config.name + "_" + station.name + "_" + gate.name;
  const std::string component = ComponentOf(gate);
  const std::string state = topics.Gate(station.name, gate.name);
  json payload = {
      // The entity's own name: Home Assistant puts the device's before it.
      {"name", gate.name},
      {"unique_id", id},
      {"default_entity_id", component + "." + EntityIdPart(id)},
      {"state_topic", state},
      // A value not read yet is null: "None" is unknown to Home Assistant.
      {"value_template", "{{ value_json.value }}"},
      // Live only while the station is online (every other condition of
      // the one table means no live values) and the gate itself is good.
      {"availability",
       {{{"topic", topics.StationStatus(station.name)},
         {"value_template", "{{ 'online' if value == 'online' else 'offline' }}"}},
        {{"topic", state}, {"value_template", "{{ 'online' if value_json.quality == 'good' else 'offline' }}"}}}},
      {"availability_mode", "all"},
      {"device",
       {{"identifiers", {"oxak7_" + config.name + "_" + station.name}},
        {"name", "S5 " + station.name},
        {"manufacturer", "Siemens"},
        {"model", "S5 135-U"}}},
      {"origin", {{"name", "oxak7-gateway"}}},
  };
  if (gate.writable) payload["command_topic"] = topics.Set(station.name, gate.name);
  if (gate.format.bit) {
    // Bits are published as the whole numbers 1 and 0; a command of "1" is
    // the JSON number 1 to the gateway.
    payload["payload_on"] = "1";
    payload["payload_off"] = "0";
    if (gate.writable) {
      payload["state_on"] = "1";
      payload["state_off"] = "0";
    }
  } else if (gate.format.TextValue()) {
    if (gate.writable) {
      // The text goes as a JSON text; two characters, each maybe \xNN.
      payload["command_template"] = "{{ value | to_json }}";
      payload["min"] = 2;
      payload["max"] = 8;
      payload["pattern"] = R"(^(?:[^\\]|\\\\|\\x[0-9A-Fa-f]{2}){2}$)";
    }
  } else {
    const std::string unit = UnitOf(gate);
    if (!unit.empty()) payload["unit_of_measurement"] = unit;
    if (const char* deviceClass = DeviceClassOf(unit)) payload["device_class"] = deviceClass;
    if (!gate.writable && Measurement(gate.format)) payload["state_class"] = "measurement";
    if (gate.writable) {
      auto [low, high] = FormatRange(gate.format.format);
      low = Tidy(s5data::ApplyScale(gate.format.scale, low));
      high = Tidy(s5data::ApplyScale(gate.format.scale, high));
      if (low > high) std::swap(low, high);
      payload["min"] = gate.min.value_or(low);
      payload["max"] = gate.max.value_or(high);
      payload["step"] = StepOf(gate.format);
      // Typed, not dragged: a slider writes wherever it is let go.
      payload["mode"] = "box";
    }
  }
  const auto topicOf = [&](const std::string& kind) {
    return config.broker.discoveryPrefix + "/" + kind + "/" + id + "/config";
  };
  Discovery discovery{topicOf(component), payload.dump(), {}};
  for (const char* kind : kComponents) {
    if (kind != component) discovery.formerTopics.push_back(topicOf(kind));
  }
  return discovery;
}

}  // namespace oxak7::gateway
