// What the gateway puts on the broker: topic names, the JSON of a gate's
// value, of a write's result and of the metrics, Home Assistant's discovery
// records, and when a gate's value is worth a new message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config.h"
#include "gateway_state.h"

namespace oxak7::gateway {

struct Topics {
  std::string prefix;

  std::string Gate(const std::string& station, const std::string& gate) const {
    return prefix + "/" + station + "/" + gate;
  }
  std::string Set(const std::string& station, const std::string& gate) const { return Gate(station, gate) + "/set"; }
  std::string Result(const std::string& station, const std::string& gate) const {
    return Gate(station, gate) + "/result";
  }
  std::string SetFilter(const std::string& station) const { return prefix + "/" + station + "/+/set"; }
  std::string StationStatus(const std::string& station) const { return prefix + "/" + station + "/_status"; }
  std::string StationMetrics(const std::string& station) const { return prefix + "/" + station + "/_metrics"; }
  std::string GatewayStatus(const std::string& gateway) const { return prefix + "/_gateway/" + gateway + "/status"; }
  std::string GatewayMetrics(const std::string& gateway) const { return prefix + "/_gateway/" + gateway + "/metrics"; }
  // The gate of a "<prefix>/<station>/<gate>/set" topic; empty when it is none.
  std::string GateOfSet(const std::string& station, const std::string& topic) const;
};

// "2026-12-12T18:00:00.123Z"
std::string IsoTime(WallClock::time_point time);

// {"value":...,"raw":...,"quality":"good","ts":"..."}; value and raw are
// null for a gate never read.
std::string GatePayload(const GateSnapshot& gate);
// {"ok":true,"value":...,"raw":...,"ts":"..."} or {"ok":false,"error":"..."}
std::string WriteResultPayload(bool ok, const GateSnapshot* gate, const std::string& error);
// The station's counters as the metrics topic and the page both carry them.
nlohmann::json CountersJson(const StationCounters& counters);
// CountersJson with the planned wire time per second.
std::string MetricsPayload(const StationCounters& counters, double wireMsPerSecond);

// What was last published of a gate.
struct Published {
  bool any = false;
  GateSnapshot gate;
  Clock::time_point at{};
  std::uint64_t session = 0;  // the broker session it went out in
};
// A new message is due when nothing was published yet, the quality changed,
// the value moved by more than the deadband (any change for a deadband of 0
// and for texts), or the last message is `refreshSeconds` old.
bool ShouldPublish(const Published& last, const GateSnapshot& now, double deadband, double refreshSeconds,
                   Clock::time_point time);

// A write request's payload: a JSON number, true/false, a JSON text, an
// object {"value": ...}, or plain text (a number if it reads as one).
// False with `error` for what is none of these.
bool ParseWritePayload(const std::string& payload, WriteRequest& request, std::string& error);

// Home Assistant's discovery record of a gate: its topic and retained payload.
struct Discovery {
  std::string topic;
  std::string payload;
};
Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate);

}  // namespace oxak7::gateway
