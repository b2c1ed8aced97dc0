// The gateway as a Sparkplug B edge node: its own MQTT session (clean
// session, the NDEATH of that connect's bdSeq as its will), the births of
// the node and of one device per station, DDATA of every change noted,
// DDEATH while a station's PLC does not answer, rebirth on NCMD, DCMD
// writes through the stations' write path, and the primary host's STATE;
// store and forward: changes made while no host could take them are kept
// in the buffer and sent after the births as historical DDATA, and what
// was sent stays unproven until the session outlived it. One thread of its
// own; it never blocks a station.
//
// This is the session (connect, will, bdSeq, STATE, the loop, seq) and the
// owner of the parts it wires: the devices (device_publisher.h), store and
// forward (history_forwarder.h) and the commands (command_handler.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffer_store.h"
#include "change_notes.h"
#include "command_handler.h"
#include "config.h"
#include "device_publisher.h"
#include "edge_device.h"
#include "gateway_state.h"
#include "history_forwarder.h"
#include "payloads.h"
#include "sparkplug_topics.h"
#include "station.h"

struct mosquitto;
struct mosquitto_message;

namespace oxak7::gateway::sparkplug {

struct EdgeNodeSeams {
  // The session counter for the next connect (bdSeq is it modulo 256); it
  // must grow across restarts.
  std::function<std::uint64_t()> nextBdSeq;
  // Where changes wait while no host can take them; none: no store and forward.
  BufferStore* buffer = nullptr;
};

class EdgeNode {
 public:
  using FindStation = std::function<Station*(const std::string& name)>;

  EdgeNode(const GatewayConfig& config, GatewayState& state, FindStation findStation, EdgeNodeSeams seams);
  ~EdgeNode();  // Stop()
  EdgeNode(const EdgeNode&) = delete;
  EdgeNode& operator=(const EdgeNode&) = delete;

  bool Start(std::string& error);
  // Sends the NDEATH, disconnects and ends the thread. Changes the stations
  // make after it still go into the buffer, until the node is destroyed.
  void Stop();

 private:
  static void OnConnect(mosquitto* mosq, void* self, int rc);
  static void OnDisconnect(mosquitto* mosq, void* self, int rc);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto* mosq, void* self, int messageId);

  void Run();
  // One connect and its session until it ends, the host goes offline or
  // the node stops. True when the session came up.
  bool Session();
  void Step();
  void Births();
  void NoteChanges(const StationSnapshot& snapshot);
  std::vector<NotedGateChange> TakeNoted();
  void KeepNoted();
  void Keep(const NotedGateChange& change);
  bool Forwarding() const;
  bool Send(const std::string& topic, Payload& payload, int* messageId);
  void OnState(const std::string& payload);
  void ReportPart(bool force);
  std::string Condition() const;
  void PauseBeforeReconnect(double seconds);

  const GatewayConfig& config_;
  GatewayState& state_;
  EdgeNodeSeams seams_;
  Topics topics_;
  std::string host_;
  int port_ = 0;
  std::string clientId_;
  // The parts, on the node's thread (see their headers for the exceptions).
  HistoryForwarder history_;
  DevicePublisher devices_;
  CommandHandler commands_;

  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards stop_'s changes and the observer's side below.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool changesNoted_ = false;
  std::vector<ChangeNotes> notes_;  // per device
  std::vector<NotedGateChange> noted_;
  int observer_ = 0;
  bool stopped_ = false;  // the thread has ended: changes go straight into the buffer

  // The session's state, touched only on the node's thread (the library's
  // callbacks run in mosquitto_loop there).
  bool connected_ = false;
  bool lost_ = false;
  bool nodeBorn_ = false;
  bool rebirthAsked_ = false;
  bool hostOnline_ = false;
  bool hostWentOffline_ = false;
  std::uint64_t hostTimestamp_ = 0;
  bool hostHeard_ = false;
  std::uint64_t bdSeq_ = 0;
  bool bdSeqUnused_ = false;  // the last connect sent no CONNECT with it
  std::uint8_t seq_ = 0;
  int deathMessageId_ = 0;  // the NDEATH said at a stop, until the broker acknowledged it
  bool deathAcknowledged_ = false;
  std::string lastProblem_;    // why the last connect brought no session
  std::string loggedProblem_;  // said in the log already

  // Figures for the part's report.
  std::uint64_t messages_ = 0;
  std::uint64_t births_ = 0;  // of the node; the devices' are the publisher's
  std::uint64_t rebirths_ = 0;
  std::uint64_t sessions_ = 0;
  std::string reportedCondition_;
  Clock::time_point nextReport_{};
};

}  // namespace oxak7::gateway::sparkplug
