// One station: its own thread, on which the poller reads the gates on
// schedule and the write queue is served between reads (a few writes at a
// time, so polling keeps its period). Every change goes to the shared
// GatewayState; the station knows no output. Outputs read that state and
// hand writes and releases in through Submit and RequestRelease.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "config.h"
#include "gateway_state.h"
#include "oxak7/hostkit/hostkit.h"
#include "poller.h"
#include "write_queue.h"

namespace oxak7::gateway {

class Station {
 public:
  Station(const GatewayConfig& config, const StationConfig& station, const hostkit::DriverLibrary& driver,
          GatewayState& state);
  ~Station();  // Stop()
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  void Start();
  // The first step of a stop: the queued writes and a pending release are
  // answered "gateway stopping" and later ones refused so, while polling
  // goes on. Whoever waits on the write under way stops waiting (WritesClosed).
  void CloseWrites();
  bool WritesClosed() const { return writesClosed_.load(); }
  // CloseWrites, then lets the call under way end and joins the thread.
  void Stop();

  // The one write path of every output. The answer comes on the station's
  // thread, or at once when the order is refused at the door.
  void Submit(WriteOrder order);
  // The deadline of a write asked for now.
  Clock::time_point WriteDeadline() const;

  // Hands the port to an engineer for `minutes` (0: take it back now).
  // `answer` gets "" when done or the reason why not, on the station's thread.
  void RequestRelease(double minutes, std::function<void(const std::string& error)> answer);

  const StationConfig& Config() const { return station_; }
  const StationPlan& Plan() const { return poller_.Plan(); }
  double WireMsPerSecond() const { return poller_.WireMsPerSecond(); }
  hostkit::Station& Driver() { return driver_; }

 private:
  void Run();
  void ServeWrites(std::size_t most);
  void ServeWordWrite(const WriteOrder& order);
  void ServeRelease();
  void Share();

  const GatewayConfig& config_;
  const StationConfig& station_;
  hostkit::Station driver_;
  GatewayState& state_;
  Poller poller_;
  WriteQueue writes_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> writesClosed_{false};
  std::mutex releaseMutex_;  // guards the request below
  std::optional<double> releaseMinutes_;
  std::function<void(const std::string&)> releaseAnswer_;
  std::atomic<bool> releaseAsked_{false};
  std::thread thread_;
};

}  // namespace oxak7::gateway
