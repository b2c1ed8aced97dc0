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
// The session (connect, will, bdSeq, STATE, the loop) is in edge_node.cpp,
// the devices (births, deaths, data) in edge_devices.cpp, store and forward
// in edge_history.cpp, the commands in edge_commands.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffer_store.h"
#include "change_notes.h"
#include "config.h"
#include "gateway_state.h"
#include "payloads.h"
#include "replay_pacer.h"
#include "sparkplug_topics.h"
#include "station.h"
#include "unproven_sends.h"
#include "write_order.h"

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
  struct Device {
    const StationConfig* config = nullptr;
    std::vector<std::uint64_t> aliases;
    bool born = false;
    std::uint64_t seenVersion = 0;
    std::vector<SentGate> sent;
    std::vector<WallClock::time_point> bornRead;  // per gate: when the value of its last DBIRTH was read
    // Forwarding in this session: the last buffered change read, and whether all are.
    std::int64_t historyAfter = 0;
    bool historyDone = true;
    std::uint64_t historySent = 0;
  };
  // A change the observer saw, on its way out as DDATA (then kept unproven
  // a while, in case the session turns out to have been dead) or, while no
  // birth stands for it, to the buffer.
  struct Noted {
    std::size_t device = 0;
    std::size_t gateIndex = 0;
    GateSnapshot gate;
    Clock::time_point at{};
    WallClock::time_point seenAt{};
  };
  struct Answer {
    std::size_t device = 0;
    std::size_t gate = 0;
    WriteOutcome outcome;
  };
  // Filled on the station threads, emptied on the node's: outlives the node
  // for answers that come after it stopped.
  struct Answers {
    std::mutex mutex;
    std::vector<Answer> queue;
  };

  static std::uint64_t NowMs();
  static double HistoryBatch(double replayRate);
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
  void DeviceStep(Device& device, const StationSnapshot& snapshot);
  void SendAnswers();
  void NoteChanges(const StationSnapshot& snapshot);
  std::vector<Noted> TakeNoted();
  void KeepNoted();
  void SendNoted();
  void KeepUnproven();
  void SettleProven(const UnprovenSends::Proven& proven);
  void Keep(const Noted& change);
  void ForwardHistory();
  bool Forwarding() const;
  void SettleWritten();
  bool Send(const std::string& topic, Payload& payload, bool withSeq, int* messageId = nullptr);
  void OnNodeCommand(const Payload& payload);
  void OnDeviceCommand(const std::string& device, const Payload& payload);
  void OnState(const std::string& payload);
  void Refuse(const std::string& what, const std::string& why);
  void ReportPart(bool force);
  std::string Condition() const;
  void PauseBeforeReconnect(double seconds);

  const GatewayConfig& config_;
  GatewayState& state_;
  FindStation findStation_;
  EdgeNodeSeams seams_;
  Topics topics_;
  std::string host_;
  int port_ = 0;
  std::string clientId_;
  std::vector<Device> devices_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();

  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards stop_'s changes and the observer's side below.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool changesNoted_ = false;
  std::vector<ChangeNotes> notes_;  // per device
  std::vector<Noted> noted_;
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
  // Store and forward, on the node's thread.
  UnprovenSends unproven_;                                    // sent, not yet known to have arrived
  std::map<int, std::vector<std::int64_t>> historyInFlight_;  // message id -> the buffer's ids
  std::vector<int> written_;                                  // message ids the library wrote out, not yet looked at
  std::int64_t historyBefore_ = 0;                            // this session forwards ids below it
  ReplayPacer pacer_;                                         // metrics of historical DDATA
  int deathMessageId_ = 0;  // the NDEATH said at a stop, until the broker acknowledged it
  bool deathAcknowledged_ = false;
  std::string lastProblem_;    // why the last connect brought no session
  std::string loggedProblem_;  // said in the log already

  // Figures for the part's report.
  std::uint64_t messages_ = 0;
  std::uint64_t births_ = 0;
  std::uint64_t rebirths_ = 0;
  std::uint64_t commands_ = 0;
  std::uint64_t commandsRefused_ = 0;
  std::uint64_t sessions_ = 0;
  std::uint64_t historyKept_ = 0;
  std::uint64_t historySent_ = 0;
  std::string reportedCondition_;
  Clock::time_point nextReport_{};
};

}  // namespace oxak7::gateway::sparkplug
