// The edge node's devices: births, deaths, and DDATA of every change noted.
#include "edge_node.h"

#include <mosquitto.h>

#include <algorithm>

#include "history.h"
#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

// Changes sent live and not yet proven wait in memory up to so many; older
// ones go into the buffer, from which a proof removes them again.
constexpr std::size_t kMostUnprovenLive = 50000;

bool IsAlive(StationCondition condition) {
  return condition == StationCondition::kStarting || condition == StationCondition::kOnline;
}

}  // namespace

void EdgeNode::Births() {
  if (!nodeBorn_) {
    // What changed before the first births of a session is history, sent
    // after them; what changes from here on is live.
    KeepNoted();
    historyBefore_ = seams_.buffer != nullptr ? seams_.buffer->NextId() : 0;
    pacer_.Restart(Clock::now());
  }
  rebirthAsked_ = false;
  seq_ = 0;
  Payload birth = NodeBirth(bdSeq_, NowMs());
  if (!Send(topics_.Node("NBIRTH"), birth, true)) return;
  ++births_;
  nodeBorn_ = true;
  for (auto& device : devices_) {
    device.born = false;
    device.seenVersion = 0;
    const auto snapshot = state_.Station(device.config->name);
    if (snapshot) DeviceStep(device, *snapshot);
  }
}

void EdgeNode::DeviceStep(Device& device, const StationSnapshot& snapshot) {
  device.seenVersion = snapshot.version;
  const StationConfig& station = *device.config;
  if (!IsAlive(snapshot.condition)) {
    if (!device.born) return;
    Payload death = DeviceDeath(NowMs());
    if (Send(topics_.Device("DDEATH", station.name), death, true)) {
      device.born = false;
      Log(Priority::kNotice, "sparkplug: DDEATH " + station.name + " (" + ConditionName(snapshot.condition) + ")");
    }
    return;
  }
  if (!device.born) {
    Payload birth = DeviceBirth(station, snapshot, device.aliases, NowMs());
    if (!Send(topics_.Device("DBIRTH", station.name), birth, true)) return;
    ++births_;
    device.born = true;
    device.bornRead.assign(device.sent.size(), WallClock::time_point::max());
    for (std::size_t i = 0; i < device.sent.size() && i < snapshot.gates.size(); ++i) {
      device.sent[i] = SentOf(snapshot.gates[i]);
      if (snapshot.gates[i].hasValue) device.bornRead[i] = snapshot.gates[i].readAt;
    }
    return;
  }
  // A born device's data go out from the changes noted (SendNoted), never
  // from a snapshot, which folds the changes between two looks.
}

void EdgeNode::NoteChanges(const StationSnapshot& snapshot) {
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [&snapshot](const Device& device) { return device.config->name == snapshot.name; });
  if (found == devices_.end()) return;
  const auto device = static_cast<std::size_t>(found - devices_.begin());
  const auto now = Clock::now();
  std::lock_guard lock(wakeMutex_);
  std::vector<NotedChange> changes;
  notes_[device].Note(snapshot, changes);
  bool any = false;
  for (auto& noted : changes) {
    const Noted change{device, noted.gate, std::move(noted.snapshot), now, noted.seenAt};
    if (stopped_) {
      Keep(change);
      continue;
    }
    noted_.push_back(change);
    any = true;
  }
  if (any) {
    changesNoted_ = true;
    wake_.notify_all();
  }
}

void EdgeNode::Keep(const Noted& change) {
  if (seams_.buffer == nullptr) return;
  seams_.buffer->Add(kHistorySink, ChangeOf(devices_[change.device].config->name, change.gate, change.seenAt));
  ++historyKept_;
}

std::vector<EdgeNode::Noted> EdgeNode::TakeNoted() {
  std::vector<Noted> noted;
  std::lock_guard lock(wakeMutex_);
  noted.swap(noted_);
  changesNoted_ = false;
  return noted;
}

void EdgeNode::KeepNoted() {
  for (const auto& change : TakeNoted()) Keep(change);
}

void EdgeNode::SendNoted() {
  const std::vector<Noted> noted = TakeNoted();
  std::size_t next = 0;
  while (next < noted.size()) {
    // One message: consecutive changes of one device, each gate at most
    // once, so that a 0 -> 1 -> 0 between two looks goes out as two DDATA.
    Device& device = devices_[noted[next].device];
    const StationConfig& station = *device.config;
    std::vector<MetricChange> changed;
    std::vector<const Noted*> carried;
    std::vector<bool> inMessage(device.sent.size(), false);
    for (; next < noted.size() && &devices_[noted[next].device] == &device; ++next) {
      const Noted& change = noted[next];
      const std::size_t i = change.gateIndex;
      if (!device.born) {
        Keep(change);  // no DBIRTH stands for it: history
        continue;
      }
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
    if (changed.empty()) continue;
    Payload data = DeviceData(station, changed, device.aliases, NowMs());
    if (!Send(topics_.Device("DDATA", station.name), data, true)) {
      // The session is lost: what it did not send is history.
      for (const auto* change : carried) Keep(*change);
      for (; next < noted.size(); ++next) Keep(noted[next]);
      return;
    }
    if (seams_.buffer == nullptr) continue;
    const auto sentAt = Clock::now();
    for (const auto* change : carried) {
      unproven_.SentLive(sentAt, ChangeOf(station.name, change->gate, change->seenAt));
    }
  }
  while (unproven_.LiveCount() > kMostUnprovenLive) {
    auto oldest = unproven_.TakeOldestLive();
    unproven_.SentKept(oldest.at, {seams_.buffer->Add(kHistorySink, std::move(oldest.change))});
  }
}

}  // namespace oxak7::gateway::sparkplug
