// The gateway's live web page: one page and its script, the values pushed
// to it as server-sent events while the stations change, and writes and
// port releases from the page carried to the station like those from the
// broker. Over HTTPS when the configuration gives a certificate.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "station.h"

namespace httplib {
class Server;
}

namespace oxak7::gateway {

class WebServer {
 public:
  // The station of a name, for its write path; nullptr when there is none.
  using StationLookup = std::function<Station*(const std::string& name)>;

  WebServer(const GatewayConfig& config, GatewayState& state, StationLookup stations);
  ~WebServer();  // Stop()
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds config.http.bind:port and serves on a thread of its own.
  bool Start(std::string& error);
  void Stop();

  // A request body larger than this is refused (413).
  static constexpr std::size_t kMostRequestBytes = 4096;

 private:
  // Clients of the event stream each hold one of the server's threads.
  static constexpr int kMaxEventClients = 4;

  void Route();
  void RouteWrite();
  void RouteRelease();
  void OnStation(const StationSnapshot& station);
  void OnParts(const std::vector<PartReport>& parts);
  std::string Events(std::vector<std::uint64_t>& seen);

  const GatewayConfig& config_;
  GatewayState& state_;
  StationLookup stations_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int observer_ = 0;
  int partsObserver_ = 0;
  bool chartAvailable_ = false;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::vector<std::string> latest_;  // each station's last "station" event, then the last "parts" event
  std::vector<std::uint64_t> versions_;
  std::uint64_t version_ = 0;
  int eventClients_ = 0;
  bool stopping_ = false;
};

}  // namespace oxak7::gateway
