/*
 * Timing arithmetic for watch's rounds and for reopening the port, all in milliseconds on the
 * caller's clock.
 */
#include "poll_schedule.h"

#include <algorithm>

namespace oxak7::cli {

PollSchedule::Next PollSchedule::RoundEnded(std::int64_t nowMs) {
  Next next;
  next.roundMs = nowMs - start_;
  const std::int64_t due = start_ + periodMs_;
  next.late = nowMs > due;
  // With period 1000, a round starting at 1000 and ending at 2500 is late; the next start is 2500,
  // with a wait of 0.
  start_ = next.late ? nowMs : due;
  next.waitMs = start_ - nowMs;
  return next;
}

void ReopenPolicy::RoundEnded(bool anyGood) {
  if (anyGood) {
    failedRounds_ = 0;
    pauseMs_ = 0;
  } else {
    ++failedRounds_;
  }
}

std::int64_t ReopenPolicy::NextPauseMsPeek() const {
  // With the defaults, the pauses are 500, 1000, 2000, 4000, 8000, 8000.
  return pauseMs_ == 0 ? firstPauseMs_ : std::min(pauseMs_ * 2, longestPauseMs_);
}

std::int64_t ReopenPolicy::NextPauseMs() {
  pauseMs_ = NextPauseMsPeek();
  return pauseMs_;
}

}  // namespace oxak7::cli
