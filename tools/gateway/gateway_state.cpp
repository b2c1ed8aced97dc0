/*
 * Keeps the latest snapshot of each station under one mutex and tells registered observers of each
 * update. Update stores the snapshot and calls every observer while still holding the lock.
 * Snapshot copies all stations out in the order they first reported. Observers are keyed by an
 * increasing id, which RemoveObserver takes back.
 */
#include "gateway_state.h"

namespace oxak7::gateway {

const char* QualityName(Quality quality) {
  switch (quality) {
    case Quality::kGood: return "good";
    case Quality::kStale: return "stale";
    case Quality::kBad: return "bad";
  }
  return "bad";
}

const char* StationStateName(StationState state) {
  switch (state) {
    case StationState::kStarting: return "starting";
    case StationState::kOnline: return "online";
    case StationState::kFault: return "fault";
    case StationState::kStopped: return "offline";
  }
  return "offline";
}

std::vector<StationSnapshot> GatewayState::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<StationSnapshot> stations;
  for (const auto& name : order_) stations.push_back(stations_.at(name));
  return stations;
}

int GatewayState::AddObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void GatewayState::RemoveObserver(int id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void GatewayState::Update(const StationSnapshot& station) {
  std::lock_guard lock(mutex_);
  // A name goes into order_ only on its first update, so Snapshot lists stations in first-report
  // order however often they change.
  if (!stations_.count(station.name)) order_.push_back(station.name);
  stations_[station.name] = station;
  for (const auto& [id, observer] : observers_) observer(station);
}

}  // namespace oxak7::gateway
