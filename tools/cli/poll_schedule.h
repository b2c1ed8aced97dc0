// When watch's rounds start, and when it gives up on the port and opens it
// again. Times are milliseconds on any steady clock, so that tests can run
// them on a clock of their own.
#pragma once

#include <cstdint>

namespace oxak7::cli {

// Rounds start on a fixed schedule: start, start + period, start + 2 x
// period, ... A round that runs past the next start is late: the next round
// starts at once and the schedule goes on from there (missed starts are not
// made up with a burst of rounds).
class PollSchedule {
 public:
  PollSchedule(std::int64_t periodMs, std::int64_t firstStartMs) : periodMs_(periodMs), start_(firstStartMs) {}

  struct Next {
    std::int64_t waitMs = 0;   // until the next round starts
    std::int64_t roundMs = 0;  // how long the round took
    bool late = false;         // it took longer than the period
  };
  // The round that started at RoundStart() ended at `nowMs`.
  Next RoundEnded(std::int64_t nowMs);
  std::int64_t RoundStart() const { return start_; }
  std::int64_t PeriodMs() const { return periodMs_; }

 private:
  std::int64_t periodMs_;
  std::int64_t start_;
};

// After `roundsBeforeReopen` rounds in a row without one good read, the port
// is closed and opened again; the pause between closing and opening starts
// at `firstPauseMs` and doubles on every try up to `longestPauseMs`, until a
// read is good again.
class ReopenPolicy {
 public:
  static constexpr std::int64_t kFirstPauseMs = 500;
  static constexpr std::int64_t kLongestPauseMs = 8000;

  explicit ReopenPolicy(unsigned roundsBeforeReopen, std::int64_t firstPauseMs = kFirstPauseMs,
                        std::int64_t longestPauseMs = kLongestPauseMs)
      : roundsBeforeReopen_(roundsBeforeReopen), firstPauseMs_(firstPauseMs), longestPauseMs_(longestPauseMs) {}

  // A round ended; `anyGood` when at least one of its reads was good.
  void RoundEnded(bool anyGood);
  // Whether the port is to be reopened now (never with 0 rounds).
  bool Due() const { return roundsBeforeReopen_ != 0 && failedRounds_ >= roundsBeforeReopen_; }
  // The pause before the next try to open the port; each call doubles the next.
  std::int64_t NextPauseMs();
  // What NextPauseMs will give, without counting a try.
  std::int64_t NextPauseMsPeek() const;
  // The port was opened again: the rounds count anew (the pause keeps growing
  // until a read is good).
  void Reopened() { failedRounds_ = 0; }
  unsigned FailedRoundsInRow() const { return failedRounds_; }

 private:
  unsigned roundsBeforeReopen_;
  std::int64_t firstPauseMs_;
  std::int64_t longestPauseMs_;
  unsigned failedRounds_ = 0;
  std::int64_t pauseMs_ = 0;  // 0: the next pause is the first
};

}  // namespace oxak7::cli
