// What the gateway knows of its stations and gates, for every output to
// read while it runs: thread-safe snapshots, observers told of every change
// of a station, and a version to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gate_codec.h"
#include "station_condition.h"

namespace oxak7::gateway {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

enum class Quality { kGood, kStale, kBad };
const char* QualityName(Quality quality);  // "good", "stale", "bad"

// A gate's problem until its first read was tried: outputs say nothing of it yet.
inline constexpr char kNotReadYet[] = "not read yet";

struct GateSnapshot {
  std::string name;
  std::string address;  // as configured
  std::string format;
  bool writable = false;
  bool hasValue = false;  // read at least once
  GateValue value;
  std::uint32_t raw = 0;
  Quality quality = Quality::kBad;
  std::string problem;             // why it is bad or stale; empty when good
  WallClock::time_point readAt{};  // of the value; age = now - readAt
};

struct StationCounters {
  std::uint64_t rounds = 0;
  std::uint64_t overruns = 0;
  std::uint64_t reads = 0;
  std::uint64_t failures = 0;  // reads that failed in all attempts (the line, not a refused address)
  std::uint64_t refused = 0;   // reads of an address the PLC does not have
  std::uint64_t retries = 0;   // further attempts the driver made
  std::uint64_t reopenings = 0;
  std::uint64_t writes = 0;
  std::uint64_t writesRefused = 0;
  std::uint64_t writesExpired = 0;
  std::uint64_t writesDuplicate = 0;
  double lastRoundMs = 0.0;
  double maxRoundMs = 0.0;
};

struct StationSnapshot {
  std::string name;
  std::string port;
  StationCondition condition = StationCondition::kStarting;
  std::string reason;                                  // why the condition, where there is more to say
  std::optional<WallClock::time_point> releasedUntil;  // while released
  StationCounters counters;
  std::size_t writesQueued = 0;
  std::vector<GateSnapshot> gates;
  std::uint64_t version = 0;  // set by GatewayState: grows with every update
};

// What a part of the gateway beside the stations (the buffer, the Modbus
// server, the Sparkplug session) says of itself, for every output to show.
struct PartReport {
  std::string name;                                     // "buffer", "modbus", "sparkplug"
  std::string condition = "ok";                         // the part's own word: "ok", "full", "failing", ...
  std::string problem;                                  // why, when not ok; empty otherwise
  std::vector<std::pair<std::string, double>> figures;  // name -> value, in the order to show
};

class GatewayState {
 public:
  using Observer = std::function<void(const StationSnapshot&)>;
  using PartsObserver = std::function<void(const std::vector<PartReport>&)>;

  std::vector<StationSnapshot> Snapshot() const;
  std::optional<StationSnapshot> Station(const std::string& name) const;
  // The observer is called on the station's thread after each change, with
  // the state locked: keep it short, and do not call back into this object.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);
  // Waits until the state's version passes `seen` or `until` comes; the
  // version now.
  std::uint64_t WaitForChange(std::uint64_t seen, Clock::time_point until) const;
  std::uint64_t Version() const;

  // The stations' side.
  void Update(const StationSnapshot& station);

  // The other parts' side: replaces the part's last report. Parts are kept
  // in the order they first reported.
  void Report(const PartReport& part);
  std::vector<PartReport> Parts() const;
  // Called after each report with all parts, with the state locked (as
  // for station observers). RemoveObserver takes its id as well.
  int AddPartsObserver(PartsObserver observer);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, StationSnapshot> stations_;
  std::vector<std::string> order_;
  std::map<int, Observer> observers_;
  std::vector<PartReport> parts_;
  std::map<int, PartsObserver> partsObservers_;
  int nextObserver_ = 1;
  std::uint64_t version_ = 0;
};

}  // namespace oxak7::gateway
