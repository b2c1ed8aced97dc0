/*
 * Builds the payloads the edge node sends. NBIRTH and NDEATH carry the bdSeq metric. DBIRTH
 * carries each gate's name, alias, type and value, while DDATA carries aliases only, and DDEATH is
 * empty. Aliases are numbered across the stations in configuration order, and SentOf and Changed
 * keep what was last sent for a gate to decide whether a new snapshot needs DDATA.
 */
#include "payloads.h"

#include <cmath>

#include "gate_change.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {

std::vector<std::vector<std::uint64_t>> AssignAliases(const GatewayConfig& config) {
  std::vector<std::vector<std::uint64_t>> aliases;
  // Numbering starts just past the Rebirth alias. If that alias is N and the first station has 3
  // gates, they get N+1 to N+3 and the next station starts at N+4, so adding a gate shifts every
  // later alias.
  std::uint64_t next = kRebirthAlias + 1;
  for (const auto& station : config.stations) {
    auto& ofStation = aliases.emplace_back();
    for (std::size_t i = 0; i < station.gates.size(); ++i) ofStation.push_back(next++);
  }
  return aliases;
}

std::uint64_t MillisOf(WallClock::time_point at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// Counter 257 gives bdSeq 1; 256 gives 0.
std::uint64_t BdSeqOf(std::uint64_t sessionCounter) { return sessionCounter % 256; }

namespace {

void AddBdSeq(Payload& payload, std::uint64_t bdSeq, std::uint64_t nowMs) {
  Metric* metric = payload.add_metrics();
  metric->set_name(kBdSeqMetric);
  metric->set_timestamp(nowMs);
  metric->set_datatype(static_cast<std::uint32_t>(DataType::kInt64));
  metric->set_long_value(bdSeq);
}

}  // namespace

Payload NodeBirth(std::uint64_t bdSeq, std::uint64_t nowMs) {
  Payload payload;
  payload.set_timestamp(nowMs);
  AddBdSeq(payload, bdSeq, nowMs);
  // Rebirth is born false with its alias, so a host can address it by alias in an NCMD.
  Metric* rebirth = payload.add_metrics();
  rebirth->set_name(kRebirthMetric);
  rebirth->set_alias(kRebirthAlias);
  rebirth->set_timestamp(nowMs);
  rebirth->set_datatype(static_cast<std::uint32_t>(DataType::kBoolean));
  rebirth->set_boolean_value(false);
  return payload;
}

Payload NodeDeath(std::uint64_t bdSeq, std::uint64_t nowMs) {
  Payload payload;
  payload.set_timestamp(nowMs);
  AddBdSeq(payload, bdSeq, nowMs);
  return payload;
}

Payload DeviceBirth(const StationConfig& station, const StationSnapshot& snapshot,
                    const std::vector<std::uint64_t>& aliases, std::uint64_t nowMs) {
  Payload payload;
  payload.set_timestamp(nowMs);
  // Stops at the shortest of gates, snapshot and aliases; gates past it are left out of the birth.
  for (std::size_t i = 0; i < station.gates.size() && i < snapshot.gates.size() && i < aliases.size(); ++i) {
    const GateSnapshot& gate = snapshot.gates[i];
    Metric* metric = payload.add_metrics();
    metric->set_name(station.gates[i].name);
    metric->set_alias(aliases[i]);
    metric->set_timestamp(gate.hasValue ? MillisOf(gate.readAt) : nowMs);
    SetMetricValue(*metric, station.gates[i], gate, true);
  }
  return payload;
}

Payload DeviceData(const StationConfig& station, const std::vector<MetricChange>& changed,
                   const std::vector<std::uint64_t>& aliases, std::uint64_t nowMs, bool historical) {
  Payload payload;
  payload.set_timestamp(nowMs);
  for (const auto& [index, gate, withQuality] : changed) {
    // A change whose index is past the configured gates or the aliases is skipped, not sent.
    if (index >= station.gates.size() || index >= aliases.size()) continue;
    Metric* metric = payload.add_metrics();
    metric->set_alias(aliases[index]);
    metric->set_timestamp(gate.hasValue ? MillisOf(gate.readAt) : nowMs);
    if (historical) metric->set_is_historical(true);
    // Data carries no datatype; the birth said it. Quality goes only where the change asks for it.
    SetMetricValue(*metric, station.gates[index], gate, false, withQuality);
  }
  return payload;
}

Payload DeviceDeath(std::uint64_t nowMs) {
  Payload payload;
  payload.set_timestamp(nowMs);
  return payload;
}

SentGate SentOf(const GateSnapshot& snapshot) {
  return SentGate{true, snapshot.hasValue, snapshot.value, snapshot.quality};
}

bool Changed(const SentGate& last, const GateSnapshot& now, double deadband) {
  // A gate never sent always counts as changed; otherwise the deadband decides.
  return !last.any || ChangedBeyondDeadband(last.hasValue, last.value, last.quality, now, deadband);
}

}  // namespace oxak7::gateway::sparkplug
