// Waiting for a station's answer to a write or a release, as the page and
// the Modbus server do on their own threads: until the answer comes, the
// waiter gives up, or the gateway stops (then nobody waits on a write that
// may hang on a silent PLC for the driver's time-outs).
#pragma once

#include <chrono>
#include <functional>
#include <future>

#include "write_order.h"

namespace oxak7::gateway {

// What a waiter answers when the gateway stopped while a write was under way.
inline constexpr char kStoppingUnderWay[] = "gateway stopping (the write was under way and may have been made)";

enum class AnswerWait { kAnswered, kGaveUp, kStopping };

template <class T>
AnswerWait WaitForAnswer(const std::future<T>& answer, Clock::time_point giveUp,
                         const std::function<bool()>& stopping) {
  constexpr auto kStopCheck = std::chrono::milliseconds(50);
  for (;;) {
    const auto now = Clock::now();
    if (answer.wait_for(std::min<Clock::duration>(kStopCheck, std::max(giveUp - now, Clock::duration::zero()))) ==
        std::future_status::ready) {
      return AnswerWait::kAnswered;
    }
    if (stopping()) {
      // The queued writes were answered before the stop was said: only a
      // write still without an answer was under way.
      return answer.wait_for(Clock::duration::zero()) == std::future_status::ready ? AnswerWait::kAnswered
                                                                                   : AnswerWait::kStopping;
    }
    if (Clock::now() >= giveUp) return AnswerWait::kGaveUp;
  }
}

}  // namespace oxak7::gateway
