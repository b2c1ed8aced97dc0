// The station's poller: owns the line (open, reopen with a growing pause,
// the hand-over to an engineer) and the poll plan, reads the gates round by
// round, and keeps the station's snapshot true: its condition and each
// gate's value and quality. Runs on the station's thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "oxak7/hostkit/hostkit.h"
#include "poll_plan.h"

namespace oxak7::gateway {

class Poller {
 public:
  Poller(const GatewayConfig& config, const StationConfig& station, hostkit::Station& driver);

  // ColdStart and the driver's address checks.
  void Open(Clock::time_point now);
  bool PortOpen() const { return portOpen_; }

  // When the poller wants to run next: the most overdue group's start, the
  // next reopening, or the end of a release.
  Clock::time_point NextWork() const;
  // Runs what is due at `now`: a round, a reopening, the end of a release.
  // `betweenReads` runs after every read of a round (writes are served there).
  void RunDue(Clock::time_point now, const std::function<void()>& betweenReads, const std::function<bool()>& stopping);

  // One round of every group now, whatever their schedule (`--check --live`).
  void RoundOfEveryGroup(const std::function<bool()>& stopping);

  // Hands the port to an engineer until `until` (closes it); a release of
  // 0 ends a release at once (reopens). False with `error` when the port
  // cannot be handed over now.
  bool Release(WallClock::time_point until, Clock::time_point untilSteady, std::string& error);
  void EndRelease(Clock::time_point now);
  bool Released() const { return released_; }

  // A write's exchange went unanswered: the gates go stale and the station
  // no_answer at once, and writes wait until a round is answered again.
  void LineWentSilent();
  bool LineSilent() const { return lineSilent_; }

  // A write's read-back: the PLC holds these words of data block `db` from
  // `word` on. Every view of them (the gates wholly inside, the word
  // ranges over any of them) shows them now, not after the next round.
  void WordsHeld(int db, int word, const std::vector<std::uint16_t>& words);

  // The PLC holds these words from `word` on (a read, or a write's
  // read-back): the part of them in word range `range` is good now.
  void RangeHolds(int range, int word, const std::vector<std::uint16_t>& words);
  bool RangeRefused(int range) const { return rangesRefused_[static_cast<std::size_t>(range)]; }

  int GateIndex(const std::string& name) const;
  bool GateRefused(int index) const { return refused_[static_cast<std::size_t>(index)]; }
  StationSnapshot& Snapshot() { return snapshot_; }
  const StationPlan& Plan() const { return plan_; }
  double WireMsPerSecond() const { return wireMsPerSecond_; }
  hostkit::Station& Driver() { return driver_; }
  // The lines of the driver's last calls (retries counted, logged as configured).
  std::vector<hostkit::LogLine> DriverLines();

 private:
  struct GroupRuntime {
    std::size_t plan = 0;  // index into plan_.groups
    Clock::time_point due{};
    std::chrono::nanoseconds period{};
  };

  void RunRound(GroupRuntime& group, const std::function<void()>& betweenReads, const std::function<bool()>& stopping);
  // The words of one planned read into its gates; false when the line failed.
  enum class ReadResult { kDone, kRefused, kLineFailed };
  ReadResult Read(const PlannedRead& read);
  // Reads each gate of a refused read on its own: the others keep their values.
  void ReadEachAlone(const PlannedRead& read);
  void TakeWords(const PlannedRead& read, const std::vector<std::uint16_t>& words);
  void GateHolds(std::size_t gate, int word, const std::vector<std::uint16_t>& words, WallClock::time_point readAt);
  void Refuse(int index, const std::string& reason);
  void RefuseRange(int index, const std::string& reason);
  bool AnyRefused() const;
  void MarkUnread(const PlannedRead& read, const std::string& why);
  void MarkAllUnread(const std::string& why);
  void RoundFailed(Clock::time_point now);
  void TryReopen(Clock::time_point now);
  void Replan();
  void SetCondition(StationCondition condition, const std::string& reason);
  // The name the driver gets for the configured port, looked up again now.
  std::string DriverPortName();
  // Logs why the port is closed (the host kit's diagnosis), once per cause.
  void SayWhyThePortIsClosed(const char* what);

  const GatewayConfig& config_;
  const StationConfig& station_;
  hostkit::Station& driver_;
  StationPlan plan_;
  std::vector<GroupRuntime> groups_;
  std::vector<bool> accepted_;       // the driver's address check took the gate
  std::vector<bool> refused_;        // the PLC refused its address: left out of the plan
  std::vector<bool> rangesRefused_;  // the same of the word ranges
  StationSnapshot snapshot_;
  double wireMsPerSecond_ = 0.0;
  LineSettings line_{};
  std::string driverPort_;       // the name the driver has
  std::string portProblem_;      // why the configured name leads to no device now
  std::string lastPortProblem_;  // said last, so a cause is logged once
  bool portOpen_ = false;
  bool released_ = false;
  bool lineSilent_ = false;
  int failedRounds_ = 0;
  double reopenPause_ = 0.0;
  Clock::time_point reopenAt_{};
  Clock::time_point releaseEnds_{};
  Clock::time_point recheckRefusedAt_{};
};

// The configuration's line settings on the driver's default line.
LineSettings LineOf(const StationConfig& station, const DriverInfo& info);

}  // namespace oxak7::gateway
