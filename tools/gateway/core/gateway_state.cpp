/*
 * Keeps the latest snapshot of each station and the latest report of each part under one mutex.
 * Update and Report both bump one shared version and wake WaitForChange through the condition
 * variable, after calling their observers with the lock held.
 */
#include "gateway_state.h"

#include <algorithm>

namespace oxak7::gateway {

const char* QualityName(Quality quality) {
  switch (quality) {
    case Quality::kGood: return "good";
    case Quality::kStale: return "stale";
    case Quality::kBad: return "bad";
  }
  // Reached only for a value outside the enum, which is shown as bad.
  return "bad";
}

std::vector<StationSnapshot> GatewayState::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<StationSnapshot> stations;
  // order_ and stations_ gain a name together in Update, so at() finds every name.
  for (const auto& name : order_) stations.push_back(stations_.at(name));
  return stations;
}

std::optional<StationSnapshot> GatewayState::Station(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = stations_.find(name);
  if (found == stations_.end()) return std::nullopt;
  return found->second;
}

int GatewayState::AddObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_[nextObserver_] = std::move(observer);
  // Both observer maps draw ids from one counter, so RemoveObserver can erase an id from both
  // without removing another observer.
  return nextObserver_++;
}

void GatewayState::RemoveObserver(int id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
  partsObservers_.erase(id);
}

int GatewayState::AddPartsObserver(PartsObserver observer) {
  std::lock_guard lock(mutex_);
  partsObservers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

std::uint64_t GatewayState::WaitForChange(std::uint64_t seen, Clock::time_point until) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups. On timeout the current version is returned as
  // it is, so callers compare it with `seen`.
  changed_.wait_until(lock, until, [&] { return version_ > seen; });
  return version_;
}

std::uint64_t GatewayState::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void GatewayState::Update(const StationSnapshot& station) {
  std::lock_guard lock(mutex_);
  if (!stations_.count(station.name)) order_.push_back(station.name);
  StationSnapshot& kept = stations_[station.name];
  kept = station;
  kept.version = ++version_;
  for (const auto& [id, observer] : observers_) observer(kept);
  changed_.notify_all();
}

void GatewayState::Report(const PartReport& part) {
  std::lock_guard lock(mutex_);
  const auto same =
      std::find_if(parts_.begin(), parts_.end(), [&](const PartReport& p) { return p.name == part.name; });
  if (same == parts_.end()) {
    parts_.push_back(part);
  } else {
    *same = part;
  }
  ++version_;
  for (const auto& [id, observer] : partsObservers_) observer(parts_);
  changed_.notify_all();
}

std::vector<PartReport> GatewayState::Parts() const {
  std::lock_guard lock(mutex_);
  return parts_;
}

}  // namespace oxak7::gateway
