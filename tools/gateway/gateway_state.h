// What the gateway knows of its stations and gates, for whoever wants to
// look while it runs (a status page, tests): thread-safe snapshots, and
// observers told of every change of a station.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gate_codec.h"

namespace oxak7::gateway {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

enum class Quality { kGood, kStale, kBad };
const char* QualityName(Quality quality);  // "good", "stale", "bad"

enum class StationState { kStarting, kOnline, kFault, kStopped };
// "starting", "online", "fault", "offline"
const char* StationStateName(StationState state);

struct GateSnapshot {
  std::string name;
  std::string address;  // as configured
  std::string format;
  bool writable = false;
  bool hasValue = false;  // read at least once
  GateValue value;
  std::uint32_t raw = 0;
  Quality quality = Quality::kBad;
  WallClock::time_point readAt{};  // of the value; age = now - readAt
};

struct StationCounters {
  std::uint64_t rounds = 0;
  std::uint64_t overruns = 0;
  std::uint64_t reads = 0;
  std::uint64_t failures = 0;  // reads that failed in all attempts
  std::uint64_t retries = 0;   // further attempts the driver made
  std::uint64_t reopenings = 0;
  std::uint64_t writes = 0;
  std::uint64_t writesRefused = 0;
  double lastRoundMs = 0.0;
  double maxRoundMs = 0.0;
};

struct StationSnapshot {
  std::string name;
  std::string port;
  StationState state = StationState::kStarting;
  StationCounters counters;
  std::vector<GateSnapshot> gates;
};

class GatewayState {
 public:
  using Observer = std::function<void(const StationSnapshot&)>;

  std::vector<StationSnapshot> Snapshot() const;
  // The observer is called on the station's thread after each change, with
  // the state locked: keep it short, and do not call back into this object.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

  // The station workers' side.
  void Update(const StationSnapshot& station);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StationSnapshot> stations_;
  std::vector<std::string> order_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
};

}  // namespace oxak7::gateway
