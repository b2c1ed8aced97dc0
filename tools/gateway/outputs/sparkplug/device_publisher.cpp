/*
 * Presents each configured station as a Sparkplug edge device. BirthAll and Look read station
 * snapshots from GatewayState: a station starting or online that is not yet born gets a DBIRTH,
 * and one that leaves those conditions gets a DDEATH. A born device's values go out only through
 * SendNoted, as DDATA built from the noted gate changes, and through SendAnswer for write results.
 * Changes that cannot go out live are handed to the history's `keep`, and those that went out to
 * `sentLive`. NewSession resets every device so that the next look births it again.
 */
#include "device_publisher.h"

#include <utility>

#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

bool IsAlive(StationCondition condition) {
  return condition == StationCondition::kStarting || condition == StationCondition::kOnline;
}

std::uint64_t NowMs() { return MillisOf(WallClock::now()); }

}  // namespace

DevicePublisher::DevicePublisher(const GatewayConfig& config, const std::vector<std::vector<std::uint64_t>>& aliases,
                                 Topics topics, SendMessage send, DeviceHistory history)
    : topics_(std::move(topics)), send_(std::move(send)), history_(std::move(history)) {
  // `aliases` must have an entry for each station, and `device.config` points into
  // `config.stations`, so that vector must not change while the publisher lives.
  for (std::size_t i = 0; i < config.stations.size(); ++i) {
    EdgeDevice device;
    device.config = &config.stations[i];
    device.aliases = aliases[i];
    devices_.push_back(std::move(device));
  }
}

void DevicePublisher::NewSession() {
  for (auto& device : devices_) {
    device.born = false;
    device.seenVersion = 0;
    // The last-sent values go back to empty, so the first comparisons after the new session's
    // birth start from nothing.
    device.sent.assign(device.config->gates.size(), SentGate{});
  }
}

// This ignores the version check, so every alive station with a snapshot is born again; stations
// without a snapshot wait for Look.
void DevicePublisher::BirthAll(const GatewayState& state) {
  for (auto& device : devices_) {
    device.born = false;
    device.seenVersion = 0;
    const auto snapshot = state.Station(device.config->name);
    if (snapshot) DeviceStep(device, *snapshot);
  }
}

void DevicePublisher::Look(const GatewayState& state) {
  for (auto& device : devices_) {
    const auto snapshot = state.Station(device.config->name);
    if (snapshot && snapshot->version != device.seenVersion) DeviceStep(device, *snapshot);
  }
}

void DevicePublisher::DeviceStep(EdgeDevice& device, const StationSnapshot& snapshot) {
  // The version is marked seen before sending, so a failed DBIRTH or DDEATH is retried only at the
  // station's next version change or the next BirthAll.
  device.seenVersion = snapshot.version;
  const StationConfig& station = *device.config;
  if (!IsAlive(snapshot.condition)) {
    if (!device.born) return;
    Payload death = DeviceDeath(NowMs());
    // A DDEATH goes out only once and only for a born device; if the send fails, the device stays
    // born and the death is tried again later.
    if (send_(topics_.Device("DDEATH", station.name), death, nullptr)) {
      device.born = false;
      Log(Priority::kNotice, "sparkplug: DDEATH " + station.name + " (" + ConditionName(snapshot.condition) + ")");
    }
    return;
  }
  if (!device.born) {
    Payload birth = DeviceBirth(station, snapshot, device.aliases, NowMs());
    if (!send_(topics_.Device("DBIRTH", station.name), birth, nullptr)) return;
    ++births_;
    device.born = true;
    // `max` means the birth carried no reading for that gate, so no later change of it is
    // suppressed.
    device.bornRead.assign(device.sent.size(), WallClock::time_point::max());
    // The loop stops at the shorter of the configured gates and the snapshot's gates.
    for (std::size_t i = 0; i < device.sent.size() && i < snapshot.gates.size(); ++i) {
      device.sent[i] = SentOf(snapshot.gates[i]);
      if (snapshot.gates[i].hasValue) device.bornRead[i] = snapshot.gates[i].readAt;
    }
    return;
  }
  // A born device's data go out from the changes noted (SendNoted), never
  // from a snapshot, which folds the changes between two looks.
}

void DevicePublisher::Keep(const EdgeDevice& device, const NotedGateChange& change) {
  history_.keep(ChangeOf(device.config->name, change.gate, change.seenAt));
}

void DevicePublisher::SendNoted(const std::vector<NotedGateChange>& noted) {
  std::size_t next = 0;
  while (next < noted.size()) {
    // One message: consecutive changes of one device, each gate at most
    // once, so that a 0 -> 1 -> 0 between two looks goes out as two DDATA.
    EdgeDevice& device = devices_[noted[next].device];
    const StationConfig& station = *device.config;
    std::vector<MetricChange> changed;
    std::vector<const NotedGateChange*> carried;
    std::vector<bool> inMessage(device.sent.size(), false);
    // This consumes one run of consecutive changes of the same device. A second change of a gate
    // already in the message breaks the run and leaves `next` on it, so the outer loop starts a
    // new message. For example, gate 2 going 0 -> 1 -> 0 sends DDATA 1 and then DDATA 0.
    for (; next < noted.size() && &devices_[noted[next].device] == &device; ++next) {
      const NotedGateChange& change = noted[next];
      const std::size_t i = change.gateIndex;
      // While the device is unborn, each of its changes goes to history and none is sent.
      if (!device.born) {
        Keep(device, change);  // no DBIRTH stands for it: history
        continue;
      }
      // Changes for gate indices beyond the device's gates are dropped.
      if (i >= device.sent.size()) continue;
      if (inMessage[i]) break;
      // Read no later than the device's birth: the DBIRTH carried it or a newer value.
      const auto bornRead = device.bornRead[i];
      if (change.gate.hasValue && bornRead != WallClock::time_point::max() && change.gate.readAt <= bornRead) continue;
      if (!Changed(device.sent[i], change.gate, station.gates[i].deadband)) continue;
      changed.push_back(
          {i, change.gate, change.gate.quality != device.sent[i].quality || change.gate.quality != Quality::kGood});
      device.sent[i] = SentOf(change.gate);
      inMessage[i] = true;
      carried.push_back(&change);
    }
    // An empty message means every change in the run was filtered out; `next` has already moved
    // past them.
    if (changed.empty()) continue;
    Payload data = DeviceData(station, changed, device.aliases, NowMs());
    if (!send_(topics_.Device("DDATA", station.name), data, nullptr)) {
      // The session is lost: what it did not send is history.
      for (const auto* change : carried) Keep(device, *change);
      // After a failed send, the carried changes and every remaining change of any device go to
      // history, and no further message is tried.
      for (; next < noted.size(); ++next) Keep(devices_[noted[next].device], noted[next]);
      return;
    }
    std::vector<BufferedChange> sent;
    sent.reserve(carried.size());
    for (const auto* change : carried) sent.push_back(ChangeOf(station.name, change->gate, change->seenAt));
    history_.sentLive(Clock::now(), std::move(sent));
  }
}

void DevicePublisher::SendAnswer(std::size_t deviceIndex, std::size_t gate, const WriteOutcome& outcome) {
  EdgeDevice& device = devices_[deviceIndex];
  // Answers without a value known from the PLC, or for an unborn device, send nothing.
  if (!outcome.plcKnown || !device.born) return;
  Payload data = DeviceData(*device.config, {{gate, outcome.gate, true}}, device.aliases, NowMs());
  if (send_(topics_.Device("DDATA", device.config->name), data, nullptr)) {
    // The last-sent value is updated only on success, so later noted changes are compared against
    // what the host actually received.
    device.sent[gate] = SentOf(outcome.gate);
  }
}

}  // namespace oxak7::gateway::sparkplug
