// The MQTT output of one station: its own broker session (whose will says
// "offline"), a thread of its own that publishes the station's condition,
// the gates' values on change and refresh, the metrics and Home Assistant's
// discovery records, and the `set` and `_control` requests handed to the
// station. It reads the station's state and never holds the station up: a
// broker that is away costs nothing but the reconnect attempts.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "mqtt_link.h"
#include "publishing.h"
#include "station.h"

namespace oxak7::gateway {

class StationPublisher {
 public:
  StationPublisher(const GatewayConfig& config, Station& station, GatewayState& state);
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

  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  bool changed_ = false;
  bool stop_ = false;
  int observer_ = 0;
  std::thread thread_;
};

}  // namespace oxak7::gateway
