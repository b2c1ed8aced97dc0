// What the edge node sent at QoS 0 and cannot yet call delivered. The broker
// acknowledges nothing at QoS 0, and a link that died unseen (a cut cable, a
// dead NAT entry) is noticed only after up to two keep-alive periods, with
// everything sent meanwhile lost without a word. A send is proven once the
// session has outlived it by the window; a session that ends any other way
// hands back every send not proven, for the buffer to keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "buffer_store.h"

namespace oxak7::gateway {

// The shortest window that covers a link that died unseen: MQTT's client
// sends its ping a keep-alive after it last heard the broker and gives up a
// keep-alive later; the node's own loop may add its period to each.
Clock::duration UnseenLossWindow(int keepAliveSeconds, Clock::duration loop);

class UnprovenSends {
 public:
  explicit UnprovenSends(Clock::duration window) : window_(window) {}

  // A change sent live: kept in memory, to go into the buffer should it be lost.
  void SentLive(Clock::time_point at, BufferedChange change);
  // A message of changes from the buffer: by their ids, which stay in the buffer until proven.
  void SentKept(Clock::time_point at, const std::vector<std::int64_t>& ids);
  // The oldest live change, handed over to be kept in the buffer (and given
  // back by SentKept under its id) when too many wait in memory.
  struct OldestLive {
    Clock::time_point at;
    BufferedChange change;
  };
  OldestLive TakeOldestLive();

  struct Proven {
    std::vector<std::int64_t> keptIds;  // to remove from the buffer
    std::size_t live = 0;
  };
  // The session is still up at `now`: what it has now outlived.
  Proven Settle(Clock::time_point now);
  // The broker acknowledged a message sent after all of these (the NDEATH
  // at a stop): TCP delivers in order, so every one of them arrived.
  Proven ProveAll();
  // The session ended unseen: the live changes not proven, oldest first.
  // The buffered ones not proven are forgotten here; they are still in the
  // buffer and go out again in the next session.
  std::vector<BufferedChange> TakeLost();

  std::size_t LiveCount() const { return live_.size(); }
  std::size_t KeptCount() const;

 private:
  using Live = OldestLive;
  struct Kept {
    Clock::time_point at;
    std::vector<std::int64_t> ids;
  };
  Clock::duration window_;
  std::deque<Live> live_;
  std::deque<Kept> kept_;
};

}  // namespace oxak7::gateway
