// A station's queue of writes: bounded, every order with its deadline, QoS
// duplicates let in once, and closed when the gateway stops (what is still
// queued is answered "gateway stopping"). Shared by the outputs, which push,
// and the station's thread, which takes.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "write_order.h"

namespace oxak7::gateway {

class WriteQueue {
 public:
  explicit WriteQueue(std::size_t capacity);

  // Queues the order, or answers it at once: queue full, gateway stopping.
  // A duplicate is dropped without an answer (the first one gets it).
  // True when queued.
  bool Push(WriteOrder order, Clock::time_point now);
  // The next order that has not expired; expired ones are answered on the way.
  std::optional<WriteOrder> Take(Clock::time_point now);
  // Answers every queued order "gateway stopping"; later pushes are answered so at once.
  void Close();

  std::size_t Size() const;
  std::uint64_t Expired() const;
  std::uint64_t Duplicates() const;

  // The station's thread waits here for work until `until`; `stop` is
  // checked under the queue's lock.
  void WaitUntil(Clock::time_point until, const std::function<bool()>& wake);
  void Notify();

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WriteOrder> orders_;
  void ForgetKeysBefore(Clock::time_point oldest);
  void RememberKey(const std::string& key, Clock::time_point now);

  std::map<std::string, Clock::time_point> seenKeys_;  // duplicate keys and when they came
  std::deque<std::string> keyOrder_;                   // the same keys, oldest first
  bool closed_ = false;
  std::uint64_t expired_ = 0;
  std::uint64_t duplicates_ = 0;
};

}  // namespace oxak7::gateway
