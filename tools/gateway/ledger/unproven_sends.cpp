/*
 * Holds QoS 0 sends in two queues ordered by send time: live changes with their data, and buffered
 * messages by their buffer ids. Settle pops from each front whatever the window has passed,
 * ProveAll proves everything, and TakeLost empties both queues but returns only the live changes.
 */
#include "unproven_sends.h"

namespace oxak7::gateway {

Clock::duration UnseenLossWindow(int keepAliveSeconds, Clock::duration loop) {
  // For a 30-second keep-alive and a 100 ms loop: 2 × 30 s + 2 × 100 ms = 60.2 s.
  return 2 * std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(keepAliveSeconds)) + 2 * loop;
}

void UnprovenSends::SentLive(Clock::time_point at, BufferedChange change) {
  live_.push_back(Live{at, std::move(change)});
}

void UnprovenSends::SentKept(Clock::time_point at, const std::vector<std::int64_t>& ids) {
  if (!ids.empty()) kept_.push_back(Kept{at, ids});
}

UnprovenSends::OldestLive UnprovenSends::TakeOldestLive() {
  // Needs a non-empty live queue: front on an empty deque is undefined.
  OldestLive oldest = std::move(live_.front());
  live_.pop_front();
  return oldest;
}

UnprovenSends::Proven UnprovenSends::Settle(Clock::time_point now) {
  Proven proven;
  while (!live_.empty() && now - live_.front().at > window_) {
    live_.pop_front();
    ++proven.live;
  }
  while (!kept_.empty() && now - kept_.front().at > window_) {
    proven.keptIds.insert(proven.keptIds.end(), kept_.front().ids.begin(), kept_.front().ids.end());
    kept_.pop_front();
  }
  return proven;
}

UnprovenSends::Proven UnprovenSends::ProveAll() {
  return Settle(Clock::time_point::max() - window_ - Clock::duration(1));
}

std::vector<BufferedChange> UnprovenSends::TakeLost() {
  std::vector<BufferedChange> lost;
  lost.reserve(live_.size());
  for (auto& sent : live_) lost.push_back(std::move(sent.change));
  live_.clear();
  kept_.clear();
  return lost;
}

std::size_t UnprovenSends::KeptCount() const {
  std::size_t count = 0;
  for (const auto& message : kept_) count += message.ids.size();
  return count;
}

}  // namespace oxak7::gateway
