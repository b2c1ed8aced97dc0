// The MQTT output of one station: its own broker session (whose will says
// "offline"), a thread of its own that publishes the station's condition,
// the gates' values on change and refresh, the metrics and Home Assistant's
// discovery records, and the `set` and `_control` requests handed to the
// station. It reads the station's state and never holds the station up: a
// broker that is away costs nothing but the reconnect attempts.
//
// With a buffer, every change of a gate is kept there until the broker
// acknowledged it; after a reconnect the backlog goes out oldest first on
// the gate's `history` topic (not retained, the original `ts`), paced and
// between the live messages, while the retained live topic gets only the
// newest value.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "acknowledged_sends.h"
#include "buffer_store.h"
#include "change_notes.h"
#include "config.h"
#include "gateway_state.h"
#include "mqtt_link.h"
#include "publishing.h"
#include "replay_pacer.h"
#include "station.h"

namespace oxak7::gateway {

class StationPublisher {
 public:
  // `buffer` (may be null: nothing kept) outlives the publisher.
  StationPublisher(const GatewayConfig& config, Station& station, GatewayState& state, BufferStore* buffer = nullptr);
  ~StationPublisher();  // Stop()
  StationPublisher(const StationPublisher&) = delete;
  StationPublisher& operator=(const StationPublisher&) = delete;

  bool Start(std::string& error);
  // Publishes "offline", ends the session and the thread.
  void Stop();

 private:
  void Run();
  void Publish(const StationSnapshot& snapshot, Clock::time_point now);
  void OnMessage(const MqttMessage& message);
  void OnSet(const std::string& gate, const MqttMessage& message);
  void OnControl(const MqttMessage& message);
  const GateConfig* FindGate(const std::string& name) const;

  // The buffer's side (publisher thread).
  void NoteChanges(const StationSnapshot& snapshot);  // the observer, on the station's thread
  void KeepChanges(Clock::time_point now);
  void Replay(Clock::time_point now);
  void OnAcknowledged(int messageId, int reasonCode);
  std::string HistoryPayload(const BufferedChange& change) const;
  // After a refusal for a passing reason, the buffer is gone over again.
  void RetryRefused(Clock::time_point now);
  // A replay of every change the buffer holds up to now, from its oldest.
  void StartReplay(Clock::time_point now);

  const GatewayConfig& config_;
  const StationConfig& stationConfig_;
  Station& station_;
  GatewayState& state_;
  Topics topics_;
  std::unique_ptr<MqttLink> link_;

  // The publisher's thread only.
  std::vector<Published> published_;
  std::uint64_t sessionDone_ = 0;
  std::string statusSent_;
  std::string conditionSent_;
  Clock::time_point nextMetrics_{};
  Clock::time_point retryAt_{};
  BufferStore* buffer_ = nullptr;
  bool replaying_ = false;
  std::int64_t replayAfter_ = 0;   // the last id taken for the replay
  std::int64_t replayBefore_ = 0;  // ids from here on went out live
  std::deque<BufferedChange> replayQueue_;
  ReplayPacer pacer_;  // history messages
  std::uint64_t replayedThisSession_ = 0;
  // What went out from the buffer until the broker acknowledged it (with a buffer).
  std::unique_ptr<AcknowledgedSends> sends_;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  bool changed_ = false;
  bool stop_ = false;
  std::vector<NotedChange> changes_;  // seen by the observer, not yet kept
  ChangeNotes notes_;
  int observer_ = 0;
  std::thread thread_;
};

}  // namespace oxak7::gateway
