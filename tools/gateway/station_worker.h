// One station: its own thread that polls the station's poll groups on
// schedule, carries writes from the broker to the PLC between reads, closes
// and reopens the port when the PLC stops answering, and publishes what it
// reads through its own MQTT session (whose will marks the station offline).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "mqtt_link.h"
#include "oxak7/hostkit/hostkit.h"
#include "poll_plan.h"
#include "publishing.h"

namespace oxak7::gateway {

class StationWorker {
 public:
  StationWorker(const GatewayConfig& config, const StationConfig& station, const hostkit::DriverLibrary& driver,
                GatewayState& state);
  ~StationWorker();
  StationWorker(const StationWorker&) = delete;
  StationWorker& operator=(const StationWorker&) = delete;

  bool Start(std::string& error);
  // Asks the thread to end after the call it is in, and waits for it.
  void Stop();
  // Publishes "offline" for the station and ends its MQTT session.
  void Disconnect();

  // A write from elsewhere than the broker (the web page), on the same path
  // as a "set" message: `reply` gets the result's JSON as it is published.
  using WriteReply = std::function<void(const std::string& result)>;
  void RequestWrite(const std::string& gate, const std::string& payload, WriteReply reply);

  hostkit::Station& Driver() { return driver_; }
  const StationPlan& Plan() const { return plan_; }

 private:
  struct GateRuntime {
    GateSnapshot snapshot;
    bool accepted = true;  // the driver's address check took it
    bool polled = false;   // a read of it was tried: there is something to say
    Published published;
  };
  struct GroupRuntime {
    const GroupPlan* plan = nullptr;
    Clock::time_point due{};
    std::chrono::nanoseconds period{};
  };
  struct WriteJob {
    std::string gate;
    MqttMessage message;
    WriteReply reply;  // empty for a write from the broker
  };

  void Run();
  void StartDriver();
  void RunRound(GroupRuntime& group);
  bool ReadInto(const PlannedRead& read);
  void MarkUnread(const PlannedRead& read);
  void RoundFailed();
  void TryReopen();
  void ServeWrites();
  void Write(const WriteJob& job);
  void RefuseWrite(const WriteJob& job, const std::string& reason);
  void PublishDue(bool sessionStart);
  void PublishStatus();
  void PublishMetrics();
  void PublishDiscovery();
  void Share();
  void TakeDriverLines();
  int GateIndex(const std::string& name) const;
  void OnMessage(const MqttMessage& message);

  const GatewayConfig& config_;
  const StationConfig& station_;
  Topics topics_;
  StationPlan plan_;
  hostkit::Station driver_;
  GatewayState& state_;
  std::unique_ptr<MqttLink> mqtt_;

  std::vector<GateRuntime> gates_;
  std::vector<GroupRuntime> groups_;
  StationSnapshot snapshot_;
  bool portOpen_ = false;
  int failedRounds_ = 0;
  double reopenPause_ = 0.0;
  Clock::time_point reopenAt_{};
  Clock::time_point nextMetrics_{};
  double wireMsPerSecond_ = 0.0;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::deque<WriteJob> writes_;
  bool stop_ = false;
  bool republish_ = false;
  std::thread thread_;
};

}  // namespace oxak7::gateway
