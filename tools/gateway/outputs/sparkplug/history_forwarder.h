// Store and forward on the node's session: changes kept in the buffer while
// no host could take them go out after the births as historical DDATA, at
// the configured pace; what was sent stays unproven until the session
// outlived it, and goes back to the buffer as history when it did not.
// On the node's thread; once that has ended, Keep is called on the thread
// that stopped the node and on the stations' threads, under the node's lock
// of noted changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "buffer_store.h"
#include "config.h"
#include "edge_device.h"
#include "edge_send.h"
#include "replay_pacer.h"
#include "sparkplug_topics.h"
#include "unproven_sends.h"

namespace oxak7::gateway::sparkplug {

class HistoryForwarder {
 public:
  // `buffer` none: no store and forward, and every call does nothing.
  HistoryForwarder(const GatewayConfig& config, BufferStore* buffer, Topics topics, SendMessage send,
                   Clock::duration loop);

  // A change no session took, to go out as history.
  void Keep(const BufferedChange& change);
  // Changes one DDATA carried live at `at`: unproven until the session outlived them.
  void SentLive(Clock::time_point at, std::vector<BufferedChange> changes);

  // A new session: nothing forwarded yet, nothing in flight.
  void NewSession(std::size_t devices);
  // The first births of a session: it forwards what is in the buffer now.
  void StartForwarding(Clock::time_point now);
  // Whether a born device has history left to send.
  bool Forwarding(const std::vector<EdgeDevice>& devices) const;
  void Forward(const std::vector<EdgeDevice>& devices);

  // The library wrote a message out (or the broker acknowledged it).
  void Written(int messageId) { written_.push_back(messageId); }
  // Historical messages written out become unproven sends.
  void SettleWritten();
  // The session is still up: what it has outlived is proven.
  void SettleProven();
  // The session ended; `proven`: the broker took everything sent in it.
  void SessionEnded(bool proven);
  // Historical messages the library had not written out stay in the buffer.
  void DropInFlight();

  std::uint64_t Kept() const { return kept_; }
  std::uint64_t Sent() const { return sent_; }

 private:
  struct Progress {
    std::int64_t after = 0;  // the last buffered change read
    bool done = true;        // all are
    std::uint64_t sent = 0;
  };

  std::int64_t AddToBuffer(const BufferedChange& change);
  void KeepUnproven();
  void SettleProven(const UnprovenSends::Proven& proven);

  const GatewayConfig& config_;
  BufferStore* buffer_;
  Topics topics_;
  SendMessage send_;
  UnprovenSends unproven_;                                    // sent, not yet known to have arrived
  std::map<int, std::vector<std::int64_t>> historyInFlight_;  // message id -> the buffer's ids
  std::vector<int> written_;                                  // message ids the library wrote out, not yet looked at
  std::int64_t historyBefore_ = 0;                            // this session forwards ids below it
  ReplayPacer pacer_;                                         // metrics of historical DDATA
  std::vector<Progress> progress_;                            // per device, in this session
  std::uint64_t kept_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace oxak7::gateway::sparkplug
