/*
 * Builds the JSON payloads the gateway publishes, parses gate names out of set topics, and decides
 * when a gate's value is due again. Each payload builder is a pure function of its arguments and
 * returns the serialized JSON text.
 */
#include "publishing.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "gate_change.h"
#include "value_text.h"

namespace oxak7::gateway {

using nlohmann::json;

// With prefix "s5" and station "p1", "s5/p1/pump/set" gives "pump"; "s5/p1//set" is too short and
// "s5/p1/a/b/set" holds a slash in the gate, so both give empty.
std::string Topics::GateOfSet(const std::string& station, const std::string& topic) const {
  const std::string head = prefix + "/" + station + "/";
  const std::string tail = "/set";
  if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
    return {};
  }
  const std::string gate = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  return gate.find('/') == std::string::npos ? gate : std::string{};
}

std::string GatePayload(const GateConfig& config, const GateSnapshot& gate) {
  json payload;
  payload["value"] = ValueForMachines(config, gate);
  payload["raw"] = gate.hasValue ? json(gate.raw) : json(nullptr);
  payload["quality"] = QualityName(gate.quality);
  if (gate.quality != Quality::kGood && !gate.problem.empty()) payload["problem"] = gate.problem;
  // The reading's own time, or the time of publishing for a gate that has no value yet.
  payload["ts"] = IsoTime(gate.hasValue ? gate.readAt : WallClock::now());
  return payload.dump();
}

std::string MetricsPayload(const StationSnapshot& station, double wireMsPerSecond) {
  json payload = CountersJson(station.counters);
  payload["planned_wire_ms_per_s"] = wireMsPerSecond;
  payload["writes_queued"] = station.writesQueued;
  return payload.dump();
}

std::string ConditionPayload(const StationSnapshot& station) {
  const ConditionRow& row = RowOf(station.condition);
  json payload = {{"condition", row.name}, {"label", row.label}, {"available", row.available}};
  if (!station.reason.empty()) payload["reason"] = station.reason;
  if (station.releasedUntil) payload["until"] = IsoTime(*station.releasedUntil);
  return payload.dump();
}

bool ShouldPublish(const Published& last, const GateSnapshot& now, double deadband, double refreshSeconds,
                   Clock::time_point time) {
  // A missing earlier message or an expired refresh interval wins before any value comparison.
  if (!last.any || time - last.at >= std::chrono::duration<double>(refreshSeconds)) return true;
  return ChangedBeyondDeadband(last.gate.hasValue, last.gate.value, last.gate.quality, now, deadband);
}

}  // namespace oxak7::gateway
