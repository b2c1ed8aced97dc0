// The pace of a replay from the buffer (`replay_rate`, changes a second),
// as every output keeps it: an allowance that grows with the time passed,
// up to a burst, and is spent by what goes out.
#pragma once

#include <algorithm>
#include <chrono>

#include "buffer_store.h"

namespace oxak7::gateway {

class ReplayPacer {
 public:
  // `burstSeconds` of the rate may be saved up, and at least `leastBurst` changes.
  ReplayPacer(double ratePerSecond, double burstSeconds, double leastBurst)
      : rate_(ratePerSecond), most_(std::max(leastBurst, ratePerSecond * burstSeconds)) {}

  // A replay begins: nothing saved up.
  void Restart(Clock::time_point now) {
    allowance_ = 0.0;
    at_ = now;
  }
  // What may go out now.
  double Allowance(Clock::time_point now) {
    allowance_ = std::min(most_, allowance_ + rate_ * std::chrono::duration<double>(now - at_).count());
    at_ = now;
    return allowance_;
  }
  double Left() const { return allowance_; }
  void Spend(double changes) { allowance_ -= changes; }

 private:
  double rate_;
  double most_;
  double allowance_ = 0.0;
  Clock::time_point at_{};
};

}  // namespace oxak7::gateway
