// The payloads of the edge node's messages: births with every metric,
// data with the changed ones (by alias), deaths. The caller sets `seq`.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "sparkplug_payload.pb.h"

namespace oxak7::gateway::sparkplug {

using Payload = oxak7::sparkplug::Payload;

inline constexpr char kBdSeqMetric[] = "bdSeq";
inline constexpr char kRebirthMetric[] = "Node Control/Rebirth";
inline constexpr std::uint64_t kRebirthAlias = 1;

// The aliases of every station's gates, unique in the node: after the node's
// own metrics, the gates in the order of the configuration.
std::vector<std::vector<std::uint64_t>> AssignAliases(const GatewayConfig& config);

std::uint64_t MillisOf(WallClock::time_point at);

// bdSeq as it travels: 0 to 255, counted on from the session counter.
std::uint64_t BdSeqOf(std::uint64_t sessionCounter);

Payload NodeBirth(std::uint64_t bdSeq, std::uint64_t nowMs);
Payload NodeDeath(std::uint64_t bdSeq, std::uint64_t nowMs);

// Every gate with name, alias, type, value (or null) and quality.
Payload DeviceBirth(const StationConfig& station, const StationSnapshot& snapshot,
                    const std::vector<std::uint64_t>& aliases, std::uint64_t nowMs);
// A gate to say in a DDATA.
struct MetricChange {
  std::size_t gate = 0;  // index in the station's gates
  GateSnapshot snapshot;
  // The quality property goes with a value when the quality changed or is
  // not good: a host takes a value without it as good, and the birth said it.
  bool withQuality = true;
};
// The gates `changed` names, by alias; marked historical for changes kept
// while no host could take them.
Payload DeviceData(const StationConfig& station, const std::vector<MetricChange>& changed,
                   const std::vector<std::uint64_t>& aliases, std::uint64_t nowMs, bool historical = false);
Payload DeviceDeath(std::uint64_t nowMs);

// What was last said of a gate in this session, to say only what changed.
struct SentGate {
  bool any = false;
  bool hasValue = false;
  GateValue value;
  Quality quality = Quality::kBad;
};
SentGate SentOf(const GateSnapshot& snapshot);
// A new quality, a first value, or a value beyond the deadband (any change with none).
bool Changed(const SentGate& last, const GateSnapshot& now, double deadband);

}  // namespace oxak7::gateway::sparkplug
