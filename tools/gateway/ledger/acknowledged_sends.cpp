/*
 * Tracks QoS 1 sends from the buffer by MQTT message id until the broker's acknowledgement settles
 * each one against the buffer store. Track and Acknowledged may arrive in either order: an
 * acknowledgement for an id not yet tracked is parked in earlyAcks_ and applied when Track comes.
 * Settle removes, drops or schedules a retry according to the reason code. EarlierSessionSettled
 * gives the messages of an older link a bounded wait before forgetting them. All state sits behind
 * one mutex.
 */
#include "acknowledged_sends.h"

#include <cstdio>

#include "log.h"

namespace oxak7::gateway {
namespace {

// The new session's live values wait at most this long for the last
// session's acknowledgements, so that none of them lands after a newer value.
constexpr auto kSettleTime = std::chrono::seconds(3);
// How long an acknowledgement for an untracked id is kept; older ones are purged at the next
// Track.
constexpr auto kEarlyAckKept = std::chrono::seconds(2);
// After a refusal for a passing reason, the buffer is gone over again this much later.
constexpr auto kRefusedRetryPause = std::chrono::seconds(5);

// Two upper-case hex digits of the code's low byte, so 0x97 gives "97".
std::string Hex(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code) & 0xFFU);
  return text;
}

}  // namespace

// Codes below 0x80 are not refusals and give false; above that, only the four passing codes listed
// give false.
bool RefusalIsFinal(int reasonCode) {
  switch (reasonCode) {
    case 0x80:  // unspecified error
    case 0x83:  // implementation specific error
    case 0x91:  // packet identifier in use
    case 0x97:  // quota exceeded
      return false;
    default: return reasonCode >= 0x80;
  }
}

void AcknowledgedSends::Track(int messageId, const Sent& sent, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = earlyAcks_.begin(); it != earlyAcks_.end();) {
    it = now - it->second.at > kEarlyAckKept ? earlyAcks_.erase(it) : std::next(it);
  }
  if (const auto early = earlyAcks_.find(messageId); early != earlyAcks_.end()) {
    // Acknowledged before Publish had returned.
    const int reasonCode = early->second.reasonCode;
    earlyAcks_.erase(early);
    // This path settles without adding the id to onItsWay_ or ids_, so the replay count is left
    // alone.
    Settle(sent, reasonCode, now);
    return;
  }
  onItsWay_[messageId] = sent;
  ids_.insert(sent.id);
  if (sent.replay) ++replayOnItsWay_;
}

bool AcknowledgedSends::Acknowledged(int messageId, int reasonCode, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = onItsWay_.find(messageId);
  if (found == onItsWay_.end()) {
    earlyAcks_[messageId] = EarlyAck{now, reasonCode};
    return false;
  }
  const Sent sent = found->second;
  Settle(sent, reasonCode, now);
  if (sent.replay) --replayOnItsWay_;
  ids_.erase(sent.id);
  onItsWay_.erase(found);
  // The replay flag is returned whatever the reason code, because a refused replay also leaves
  // replayOnItsWay_.
  return sent.replay;
}

void AcknowledgedSends::Settle(const Sent& sent, int reasonCode, Clock::time_point now) {
  if (reasonCode < 0x80) {
    buffer_.Remove(sent.id);
    if (sent.replay) buffer_.CountReplayed(1);
    return;
  }
  if (RefusalIsFinal(reasonCode)) {
    buffer_.Drop(sent.id);
    if (!finalRefusalSaid_) {
      finalRefusalSaid_ = true;
      Log(Priority::kWarning, who_ + ": the broker refused a buffered change (reason 0x" + Hex(reasonCode) +
                                  "), for good: it is dropped and counted (said once)");
    }
    return;
  }
  // Each passing refusal moves the retry time on, so the pass comes five seconds after the latest
  // refusal.
  retryAt_ = now + kRefusedRetryPause;
  if (!passingRefusalSaid_) {
    passingRefusalSaid_ = true;
    Log(Priority::kWarning, who_ + ": the broker refused a buffered change for now (reason 0x" + Hex(reasonCode) +
                                "): it stays in the buffer and is sent again (said once)");
  }
}

bool AcknowledgedSends::EarlierSessionSettled(std::uint64_t session, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool earlier = false;
  for (const auto& [messageId, sent] : onItsWay_) earlier = earlier || sent.session < session;
  if (!earlier) {
    settleUntil_ = {};
    return true;
  }
  // The deadline is set by the first call that finds earlier messages, and later calls keep it, so
  // the wait is three seconds from that first ask.
  if (settleUntil_ == Clock::time_point{}) settleUntil_ = now + kSettleTime;
  if (now < settleUntil_) return false;
  // A late acknowledgement of them is not counted.
  for (auto it = onItsWay_.begin(); it != onItsWay_.end();) {
    if (it->second.session < session) {
      if (it->second.replay) --replayOnItsWay_;
      ids_.erase(it->second.id);
      it = onItsWay_.erase(it);
    } else {
      ++it;
    }
  }
  settleUntil_ = {};
  return true;
}

bool AcknowledgedSends::TakeRetryDue(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A zero time point means no retry is pending; taking a due retry clears it, so it answers true
  // once until another refusal sets it.
  if (retryAt_ == Clock::time_point{} || now < retryAt_) return false;
  retryAt_ = {};
  return true;
}

bool AcknowledgedSends::OnItsWay(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return ids_.count(id) > 0;
}

std::size_t AcknowledgedSends::ReplayOnItsWay() const {
  std::lock_guard lock(mutex_);
  return replayOnItsWay_;
}

bool AcknowledgedSends::Empty() const {
  std::lock_guard lock(mutex_);
  return onItsWay_.empty();
}

}  // namespace oxak7::gateway
