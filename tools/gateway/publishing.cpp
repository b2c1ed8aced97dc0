/*
 * Turns gateway data into what the broker carries and back: it parses a gate's name out of a "set"
 * topic, stamps ISO times, renders gate values, write results and counters as JSON, decides
 * whether a gate's new snapshot is worth a message, reads a write request's payload, and builds
 * Home Assistant discovery records. The functions keep no state of their own. The station worker
 * calls ShouldPublish before GatePayload, and ParseWritePayload before it encodes a write.
 */
#include "publishing.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "s5data/address.h"

namespace oxak7::gateway {

using nlohmann::json;

// The topic must begin with "<prefix>/<station>/", end in "/set" and hold a gate without a slash
// between them. With prefix "s5" and station "a", "s5/a/temp/set" gives "temp", while
// "s5/a/x/y/set" and "s5/a//set" give an empty name.
std::string Topics::GateOfSet(const std::string& station, const std::string& topic) const {
  const std::string head = prefix + "/" + station + "/";
  const std::string tail = "/set";
  // The "<=" demands at least one character between head and tail, which also keeps the substr
  // length below from going negative.
  if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
    return {};
  }
  const std::string gate = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  return gate.find('/') == std::string::npos ? gate : std::string{};
}

// Milliseconds since the epoch are split into whole seconds for gmtime_r and the remainder for the
// fraction. For example, 1500 ms gives "1970-01-01T00:00:01.500Z".
std::string IsoTime(WallClock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // %04d only sets a minimum width, so the buffer leaves room for wider fields.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

namespace {

// Gives null for a gate never read, otherwise the text or the number according to the value's
// kind.
json ValueJson(const GateSnapshot& gate) {
  if (!gate.hasValue) return nullptr;
  if (gate.value.isText) return gate.value.text;
  return gate.value.number;
}

}  // namespace

std::string GatePayload(const GateSnapshot& gate) {
  json payload;
  payload["value"] = ValueJson(gate);
  payload["raw"] = gate.hasValue ? json(gate.raw) : json(nullptr);
  payload["quality"] = QualityName(gate.quality);
  // A gate never read has no read time, so its message carries the time it was built.
  payload["ts"] = IsoTime(gate.hasValue ? gate.readAt : WallClock::now());
  return payload.dump();
}

// The success form needs a gate; ok with a null gate falls to the error form and carries `error`
// as given.
std::string WriteResultPayload(bool ok, const GateSnapshot* gate, const std::string& error) {
  json payload;
  payload["ok"] = ok;
  if (ok && gate != nullptr) {
    payload["value"] = ValueJson(*gate);
    payload["raw"] = gate->raw;
    payload["ts"] = IsoTime(gate->readAt);
  } else {
    payload["error"] = error;
  }
  return payload.dump();
}

json CountersJson(const StationCounters& c) {
  return {{"rounds", c.rounds},        {"overruns", c.overruns},
          {"reads", c.reads},          {"failures", c.failures},
          {"retries", c.retries},      {"reopenings", c.reopenings},
          {"writes", c.writes},        {"writes_refused", c.writesRefused},
          {"round_ms", c.lastRoundMs}, {"round_ms_max", c.maxRoundMs}};
}

std::string MetricsPayload(const StationCounters& c, double wireMsPerSecond) {
  json payload = CountersJson(c);
  payload["planned_wire_ms_per_s"] = wireMsPerSecond;
  return payload.dump();
}

// The checks run in order. Nothing published yet, a changed quality or a value appearing or
// vanishing always publishes, and so does an age of refreshSeconds. A gate with no value says
// nothing more. Texts publish on any difference, and numbers only when the change is strictly
// above the deadband: with deadband 0.5 and last value 10.0, 10.5 is held back but 10.6 goes out.
bool ShouldPublish(const Published& last, const GateSnapshot& now, double deadband, double refreshSeconds,
                   Clock::time_point time) {
  if (!last.any || last.gate.quality != now.quality || last.gate.hasValue != now.hasValue) return true;
  if (time - last.at >= std::chrono::duration<double>(refreshSeconds)) return true;
  if (!now.hasValue) return false;
  // If either side is text, the whole values are compared rather than their numbers.
  if (now.value.isText || last.gate.value.isText) return now.value != last.gate.value;
  const double change = std::fabs(now.value.number - last.gate.value.number);
  return deadband > 0.0 ? change > deadband : change != 0.0;
}

namespace {

// The text counts as a number only when strtod uses all of it and the result is finite. "12"
// passes, "12 " fails on the trailing space, and "nan" fails on isfinite, so it later ends up as
// text.
bool ReadsAsNumber(const std::string& text, double& number) {
  if (text.empty()) return false;
  char* end = nullptr;
  number = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(number);
}

// true and false become 1.0 and 0.0. Null, arrays and objects are refused.
bool FromJson(const json& value, WriteRequest& request) {
  if (value.is_number()) {
    request.number = value.get<double>();
  } else if (value.is_boolean()) {
    request.number = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_string()) {
    request.text = value.get<std::string>();
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The tries go in order: a plain number ("42" becomes 42 without JSON), then JSON ("\"on\""
// becomes text "on", {"value":true} becomes 1.0, "[1]" is refused), then raw text ("hello" is kept
// as text). An empty payload fails both parses and is refused.
bool ParseWritePayload(const std::string& payload, WriteRequest& request, std::string& error) {
  // Cleared so that nothing from a previous use of the request survives.
  request = WriteRequest{};
  double number = 0;
  if (ReadsAsNumber(payload, number)) {
    request.number = number;
    return true;
  }
  const json parsed = json::parse(payload, nullptr, false);
  if (!parsed.is_discarded()) {
    // An object without "value" goes to FromJson whole, and FromJson refuses it.
    const json& value = parsed.is_object() && parsed.contains("value") ? parsed["value"] : parsed;
    if (FromJson(value, request)) return true;
    error = "the payload holds no value";
    return false;
  }
  if (payload.empty()) {
    error = "empty payload";
    return false;
  }
  request.text = payload;
  return true;
}

// Bit gates become switches or binary sensors, and writable gates that are not text become
// numbers. Everything else is a sensor, so a writable text gate is a sensor that still gets a
// command_topic.
Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate) {
  const Topics topics{config.broker.prefix};
  const std::string id = "oxak7_" + config.name + "_" + station.name + "_" + gate.name;
  std::string component = "sensor";
  if (gate.format.bit)
    component = gate.writable ? "switch" : "binary_sensor";
  else if (gate.writable && !gate.format.TextValue())
    component = "number";
  json payload = {
      {"name", station.name + " " + gate.name},
      {"unique_id", id},
      {"object_id", id},
      {"state_topic", topics.Gate(station.name, gate.name)},
      {"value_template", "{{ value_json.value }}"},
      {"availability_topic", topics.StationStatus(station.name)},
      {"device",
       {{"identifiers", {"oxak7_" + config.name + "_" + station.name}},
        {"name", "S5 " + station.name},
        {"manufacturer", "Siemens"},
        {"model", "S5 135-U"}}},
  };
  // 1 and 0 match the value that the value template takes from the gate's JSON. Only switches also
  // get the state pair.
  if (gate.format.bit) {
    payload["payload_on"] = 1;
    payload["payload_off"] = 0;
    if (gate.writable) {
      payload["state_on"] = 1;
      payload["state_off"] = 0;
    }
  }
  if (!gate.unit.empty()) payload["unit_of_measurement"] = gate.unit;
  if (gate.writable) payload["command_topic"] = topics.Set(station.name, gate.name);
  if (component == "number") {
    payload["min"] = gate.min.value_or(-1e9);
    payload["max"] = gate.max.value_or(1e9);
    // The step is the scale factor's magnitude when it is below 1, otherwise 1. A factor of 0.1
    // gives a step of 0.1, and a factor of 10 gives 1.
    payload["step"] = std::fabs(gate.format.scale.factor) < 1 ? std::fabs(gate.format.scale.factor) : 1;
  }
  // The record goes to "<discoveryPrefix>/<component>/<id>/config".
  return {config.broker.discoveryPrefix + "/" + component + "/" + id + "/config", payload.dump()};
}

}  // namespace oxak7::gateway
