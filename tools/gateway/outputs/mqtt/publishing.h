// What the gateway puts on the broker: topic names, the JSON of a gate's
// value, of a write's result and of the metrics, and when a gate's value is
// worth a new message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config.h"
#include "gateway_state.h"
#include "state_json.h"

namespace oxak7::gateway {

struct Topics {
  std::string prefix;

  std::string Gate(const std::string& station, const std::string& gate) const {
    return prefix + "/" + station + "/" + gate;
  }
  std::string Set(const std::string& station, const std::string& gate) const { return Gate(station, gate) + "/set"; }
  // Buffered changes sent after an outage: not retained, each with its own ts.
  std::string History(const std::string& station, const std::string& gate) const {
    return Gate(station, gate) + "/history";
  }
  std::string Result(const std::string& station, const std::string& gate) const {
    return Gate(station, gate) + "/result";
  }
  std::string SetFilter(const std::string& station) const { return prefix + "/" + station + "/+/set"; }
  std::string StationStatus(const std::string& station) const { return prefix + "/" + station + "/_status"; }
  std::string StationCondition(const std::string& station) const { return prefix + "/" + station + "/_condition"; }
  std::string StationMetrics(const std::string& station) const { return prefix + "/" + station + "/_metrics"; }
  std::string Control(const std::string& station) const { return prefix + "/" + station + "/_control"; }
  std::string ControlResult(const std::string& station) const { return Control(station) + "/result"; }
  std::string GatewayStatus(const std::string& gateway) const { return prefix + "/_gateway/" + gateway + "/status"; }
  std::string GatewayMetrics(const std::string& gateway) const { return prefix + "/_gateway/" + gateway + "/metrics"; }
  // The gate of a "<prefix>/<station>/<gate>/set" topic; empty when it is none.
  std::string GateOfSet(const std::string& station, const std::string& topic) const;
};

// {"value":...,"raw":...,"quality":"good","ts":"..."} with "problem" when
// the gate is not good; value and raw are null for a gate never read.
std::string GatePayload(const GateConfig& config, const GateSnapshot& gate);
// CountersJson with the planned wire time per second and the queued writes.
std::string MetricsPayload(const StationSnapshot& station, double wireMsPerSecond);
// {"condition":"released","label":"...","reason":"...","until":"..."}
std::string ConditionPayload(const StationSnapshot& station);

// What was last published of a gate.
struct Published {
  bool any = false;
  GateSnapshot gate;
  Clock::time_point at{};
  std::uint64_t session = 0;  // the broker session it went out in
  std::uint64_t version = 0;  // of the station's state it was taken from
};

// A new message is due when nothing was published yet, the quality changed,
// the value moved by more than the deadband (any change for a deadband of 0
// and for texts), or the last message is `refreshSeconds` old.
bool ShouldPublish(const Published& last, const GateSnapshot& now, double deadband, double refreshSeconds,
                   Clock::time_point time);

}  // namespace oxak7::gateway
