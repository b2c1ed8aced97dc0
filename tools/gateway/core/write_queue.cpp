/*
 * Holds a station's bounded queue of write orders under one mutex: outputs Push, the station's
 * thread sleeps in WaitUntil and then Takes, and Close refuses what remains. Each refusal calls
 * the order's answer only after the lock is released, so an answer that calls back into the queue
 * does not block on the lock its caller holds. Duplicate keys live twice: in a map from key to
 * arrival time and in a deque in arrival order, so both the time window and the count cap can drop
 * the oldest key first.
 */
#include "write_queue.h"

#include <algorithm>

namespace oxak7::gateway {
namespace {

constexpr auto kLongestWait = std::chrono::hours(1);

// A duplicate comes within the broker's retry of the same message. The
// keys of that window are kept, but no more than the last kMaxKeys (20
// requests a second for the whole window).
constexpr auto kDuplicateWindow = std::chrono::minutes(2);
constexpr std::size_t kMaxKeys = 4096;

void Refuse(WriteOrder& order, const std::string& why) {
  WriteOutcome outcome;
  outcome.error = why;
  if (order.answer) order.answer(outcome);
}

}  // namespace

WriteQueue::WriteQueue(std::size_t capacity) : capacity_(capacity) {}

bool WriteQueue::Push(WriteOrder order, Clock::time_point now) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    Refuse(order, "gateway stopping");
    return false;
  }
  if (!order.duplicateKey.empty()) {
    // Keys older than the window are forgotten before the lookup, so a key first seen more than
    // two minutes ago is queued again as a new request.
    ForgetKeysBefore(now - kDuplicateWindow);
    if (seenKeys_.count(order.duplicateKey)) {
      ++duplicates_;
      return false;
    }
  }
  if (orders_.size() >= capacity_) {
    lock.unlock();
    Refuse(order, "the station's write queue is full (" + std::to_string(capacity_) + " writes waiting)");
    return false;
  }
  // The key is remembered only once the order is accepted, so an order refused for a full queue
  // can come again with the same key and be taken.
  if (!order.duplicateKey.empty()) RememberKey(order.duplicateKey, now);
  orders_.push_back(std::move(order));
  changed_.notify_all();
  return true;
}

void WriteQueue::ForgetKeysBefore(Clock::time_point oldest) {
  // keyOrder_ is in arrival order, so the loop stops at the first key still inside the window.
  while (!keyOrder_.empty() && seenKeys_.at(keyOrder_.front()) < oldest) {
    seenKeys_.erase(keyOrder_.front());
    keyOrder_.pop_front();
  }
}

void WriteQueue::RememberKey(const std::string& key, Clock::time_point now) {
  seenKeys_[key] = now;
  keyOrder_.push_back(key);
  // Past the cap the oldest key is dropped early, and a late duplicate of it would be queued
  // again.
  if (keyOrder_.size() > kMaxKeys) {
    seenKeys_.erase(keyOrder_.front());
    keyOrder_.pop_front();
  }
}

std::optional<WriteOrder> WriteQueue::Take(Clock::time_point now) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (orders_.empty()) return std::nullopt;
    WriteOrder order = std::move(orders_.front());
    orders_.pop_front();
    // A default-constructed deadline means the order never expires.
    if (order.deadline == Clock::time_point{} || now <= order.deadline) return order;
    ++expired_;
    lock.unlock();
    Refuse(order, "expired: not written, the station could not take it before its deadline");
  }
}

void WriteQueue::Close() {
  std::deque<WriteOrder> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The orders are swapped out under the lock and refused after it, so no answer runs while the
    // lock is held.
    pending.swap(orders_);
    changed_.notify_all();
  }
  for (auto& order : pending) Refuse(order, "gateway stopping");
}

std::size_t WriteQueue::Size() const {
  std::lock_guard lock(mutex_);
  return orders_.size();
}

std::uint64_t WriteQueue::Expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

std::uint64_t WriteQueue::Duplicates() const {
  std::lock_guard lock(mutex_);
  return duplicates_;
}

void WriteQueue::WaitUntil(Clock::time_point until, const std::function<bool()>& wake) {
  // "Nothing due" comes as the clock's largest time, which the library's
  // conversion of a deadline to another clock would overflow.
  until = std::min(until, Clock::now() + kLongestWait);
  std::unique_lock lock(mutex_);
  // The predicate also checks `wake` under the lock, and Notify wakes the wait without queuing
  // anything, so a change that `wake` reports is seen before `until`.
  changed_.wait_until(lock, until, [&] { return closed_ || !orders_.empty() || wake(); });
}

void WriteQueue::Notify() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace oxak7::gateway
