// What an output sent from the buffer at QoS 1, until the broker's
// acknowledgement settles it: taken, the change leaves the buffer; refused
// for good, it is dropped there and counted; refused for a passing reason,
// it stays there and the output is asked to go over the buffer again
// later. The output tracks on its own thread; the MQTT library
// acknowledges on its network thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "buffer_store.h"

namespace oxak7::gateway {

// Whether a broker's refusal of a message (an MQTT 5 reason code of 0x80
// and above) holds for every later try as well: not authorised, a topic or
// payload it will never take. A passing one (quota exceeded, an error of
// its own, an id in use) may go through when sent again.
bool RefusalIsFinal(int reasonCode);

class AcknowledgedSends {
 public:
  struct Sent {
    std::int64_t id = 0;        // the buffer's
    std::uint64_t session = 0;  // of the broker link it went out on
    bool replay = false;        // a history message, counted in the replay's window
  };

  // `who` begins the log lines ("station press").
  AcknowledgedSends(BufferStore& buffer, std::string who) : buffer_(buffer), who_(std::move(who)) {}

  void Track(int messageId, const Sent& sent, Clock::time_point now);
  // The broker's acknowledgement (reason code below 0x80: taken). True when
  // it settled a replayed message, which frees a place in the window.
  bool Acknowledged(int messageId, int reasonCode, Clock::time_point now);
  // After a reconnect the library sends again what the broker had not
  // acknowledged. False while messages of an earlier session still wait
  // for theirs, for at most a few seconds from the first ask; then they are
  // forgotten here (they stay in the buffer and go out again on history).
  bool EarlierSessionSettled(std::uint64_t session, Clock::time_point now);
  // A refusal for a passing reason asks for another pass over the buffer:
  // true, once, when it is due.
  bool TakeRetryDue(Clock::time_point now);

  bool OnItsWay(std::int64_t id) const;
  std::size_t ReplayOnItsWay() const;
  bool Empty() const;

 private:
  void Settle(const Sent& sent, int reasonCode, Clock::time_point now);  // under mutex_

  BufferStore& buffer_;
  const std::string who_;
  mutable std::mutex mutex_;
  std::map<int, Sent> onItsWay_;  // by message id
  std::set<std::int64_t> ids_;    // the buffer's ids of onItsWay_
  struct EarlyAck {
    Clock::time_point at{};
    int reasonCode = 0;
  };
  std::map<int, EarlyAck> earlyAcks_;  // acknowledged before their id was tracked (or not ours)
  std::size_t replayOnItsWay_ = 0;
  Clock::time_point settleUntil_{};  // while an earlier session's messages may still be acknowledged
  Clock::time_point retryAt_{};      // after a passing refusal
  bool finalRefusalSaid_ = false;
  bool passingRefusalSaid_ = false;
};

}  // namespace oxak7::gateway
