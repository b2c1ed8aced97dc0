// The Modbus TCP server: takes connections on its own thread and serves
// each on a thread of its own, so a slow client (or a write waiting for the
// PLC) delays neither polling nor the other clients. Reads are answered
// from the stations' last snapshots, never by a transaction on the line;
// writes go through Station::Submit and are answered after the outcome.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "modbus_frame.h"
#include "modbus_map.h"
#include "modbus_request.h"
#include "station.h"

namespace oxak7::gateway::modbus {

// What the server has done since it started, for its part report.
struct ServerCounters {
  std::map<int, std::uint64_t> requests;    // by function code
  std::map<int, std::uint64_t> exceptions;  // by exception code
  std::uint64_t connections = 0;            // open now
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;    // over the connection limit
  std::uint64_t malformed = 0;  // connections closed for a frame that breaks its rules
};
// The figures of the part report "modbus", in the order shown.
std::vector<std::pair<std::string, double>> Figures(const ServerCounters& counters);

class Server {
 public:
  using FindStation = std::function<Station*(const std::string& name)>;
  Server(const GatewayConfig& config, GatewayState& state, FindStation find);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with `error` when the address cannot be had.
  bool Start(std::string& error);
  // Takes no more connections, closes the open ones and joins every thread.
  void Stop();
  int Port() const { return port_; }

 private:
  struct Seen;
  using SeenSnapshots = std::vector<Seen>;
  struct Connection {
    int fd = -1;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection& connection);
  // The answer to one request, sent on the session's socket; false to close.
  struct Session;
  bool Answer(Session& session, const std::uint8_t* frame, int length);
  bool Write(Session& session, const std::uint8_t* frame, int length, const Request& request, const UnitMap& unit);
  void Count(const Request& request, Exception answered);
  void CountMalformed();
  void ReportIfDue(bool force);
  void Reap(bool all);
  void Keep(const StationSnapshot& snapshot);

  const GatewayConfig& config_;
  GatewayState& state_;
  FindStation find_;
  std::vector<UnitMap> map_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  int observer_ = 0;

  std::mutex connectionsMutex_;
  std::vector<std::unique_ptr<Connection>> connections_;

  // The last snapshot of each unit's station (as map_). A connection keeps
  // its own copy of the pointer and takes the lock only when the version
  // moved, so a station's thread (which swaps it in) almost never waits
  // for a server thread, whose priority is lower.
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<const StationSnapshot> snapshot;
    std::atomic<std::uint64_t> version{0};
  };
  struct Seen {
    std::uint64_t version = 0;
    std::shared_ptr<const StationSnapshot> snapshot;
  };
  std::shared_ptr<const StationSnapshot> Latest(std::size_t unit, SeenSnapshots& seen);
  std::vector<std::unique_ptr<Kept>> snapshots_;

  std::mutex countersMutex_;
  ServerCounters counters_;
  bool countersChanged_ = true;
  std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace oxak7::gateway::modbus
