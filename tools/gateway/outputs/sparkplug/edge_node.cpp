#include "edge_node.h"

#include <mosquitto.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "broker_client.h"
#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {

namespace {

constexpr int kLoopMs = 50;          // the longest the thread waits for the broker before looking at the state
constexpr int kDataQos = 0;          // births, data, device deaths
constexpr int kDeathQos = 1;         // the node's death, will or said
constexpr int kSubscriptionQos = 1;  // commands and the host's state
constexpr int kClosingLoops = 40;    // at most 2 s to say the NDEATH and disconnect
constexpr auto kReportEvery = std::chrono::seconds(1);
// The loop's wait while history is on its way.
constexpr int kForwardLoopMs = 5;

std::string Serialized(const Payload& payload) {
  std::string bytes;
  payload.SerializeToString(&bytes);
  return bytes;
}

std::uint64_t NowMs() { return MillisOf(WallClock::now()); }

}  // namespace

EdgeNode::EdgeNode(const GatewayConfig& config, GatewayState& state, FindStation findStation, EdgeNodeSeams seams)
    : config_(config),
      state_(state),
      seams_(std::move(seams)),
      topics_{config.sparkplug.groupId, config.sparkplug.edgeNodeId},
      host_(config.sparkplug.host.empty() ? config.broker.host : config.sparkplug.host),
      port_(config.sparkplug.port == 0 ? config.broker.port : config.sparkplug.port),
      clientId_(config.sparkplug.clientId.empty() ? config.broker.clientId + "-sparkplug" : config.sparkplug.clientId),
      history_(
          config, seams_.buffer, topics_,
          [this](const std::string& topic, Payload& payload, int* messageId) {
            return Send(topic, payload, messageId);
          },
          std::chrono::milliseconds(kLoopMs)),
      devices_(
          config, AssignAliases(config), topics_,
          [this](const std::string& topic, Payload& payload, int* messageId) {
            return Send(topic, payload, messageId);
          },
          DeviceHistory{[this](const BufferedChange& change) { history_.Keep(change); },
                        [this](Clock::time_point at, std::vector<BufferedChange> changes) {
                          history_.SentLive(at, std::move(changes));
                        }}),
      commands_(config, AssignAliases(config), std::move(findStation)) {
  for (const auto& station : config.stations) notes_.emplace_back(station);
}

EdgeNode::~EdgeNode() {
  Stop();
  if (observer_ != 0) state_.RemoveObserver(observer_);
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

bool EdgeNode::Start(std::string& error) {
  if (!seams_.nextBdSeq) {
    error = "sparkplug: no bdSeq counter";
    return false;
  }
  // A clean session: nothing of an earlier one is kept on the broker.
  mosq_ = NewBrokerClient(clientId_, this);
  if (mosq_ == nullptr) {
    error = "sparkplug: cannot make an MQTT client";
    return false;
  }
  if (!SetUpBrokerClient(mosq_, config_.broker, error)) {
    error = "sparkplug: " + error;
    return false;
  }
  mosquitto_connect_callback_set(mosq_, &EdgeNode::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &EdgeNode::OnDisconnect);
  mosquitto_message_callback_set(mosq_, &EdgeNode::OnMessage);
  mosquitto_publish_callback_set(mosq_, &EdgeNode::OnPublish);
  if (seams_.buffer != nullptr) {
    observer_ = state_.AddObserver([this](const StationSnapshot& snapshot) { NoteChanges(snapshot); });
  }
  Log(Priority::kInfo,
      "sparkplug: edge node " + topics_.group + "/" + topics_.node + " on " + host_ + ":" + std::to_string(port_) +
          (config_.sparkplug.primaryHost.empty() ? std::string()
                                                 : ", births wait for primary host " + config_.sparkplug.primaryHost));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void EdgeNode::Stop() {
  {
    std::lock_guard lock(wakeMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // From here the observer keeps what the stations still read on their way
  // out, straight in the buffer (which never waits on the disk).
  std::lock_guard lock(wakeMutex_);
  stopped_ = true;
  for (const auto& change : noted_) Keep(change);
  noted_.clear();
}

void EdgeNode::PauseBeforeReconnect(double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    {
      std::unique_lock lock(wakeMutex_);
      if (!wake_.wait_until(lock, until, [this] { return stop_ || changesNoted_; })) return;
      if (stop_) return;
    }
    // No session: what changes meanwhile waits in the buffer.
    KeepNoted();
  }
}

void EdgeNode::Run() {
  const BrokerConfig& broker = config_.broker;
  double pause = broker.reconnectMinSeconds;
  while (!stop_) {
    const bool wasUp = Session();
    ReportPart(true);
    // Why no session comes about is said once, not at every retry.
    if (!wasUp && !stop_ && lastProblem_ != loggedProblem_) {
      Log(Priority::kWarning, "sparkplug: " + lastProblem_ + "; retrying");
    }
    loggedProblem_ = wasUp ? std::string() : lastProblem_;
    if (stop_) break;
    pause = wasUp ? broker.reconnectMinSeconds : std::min(pause * 2, broker.reconnectMaxSeconds);
    PauseBeforeReconnect(pause);
  }
  KeepNoted();
}

bool EdgeNode::Session() {
  connected_ = lost_ = nodeBorn_ = rebirthAsked_ = false;
  hostOnline_ = hostWentOffline_ = hostHeard_ = false;
  hostTimestamp_ = 0;
  devices_.NewSession();
  history_.NewSession(config_.stations.size());
  // The will is the NDEATH of this connect's bdSeq, so it is set anew each
  // time. A connect that went no further than the socket sent no CONNECT:
  // its number is kept for the next.
  if (!bdSeqUnused_) bdSeq_ = BdSeqOf(seams_.nextBdSeq());
  bdSeqUnused_ = false;
  const std::string will = Serialized(NodeDeath(bdSeq_, NowMs()));
  mosquitto_will_set(mosq_, topics_.Node("NDEATH").c_str(), static_cast<int>(will.size()), will.data(), kDeathQos,
                     false);
  int rc = mosquitto_connect_async(mosq_, host_.c_str(), port_, config_.broker.keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    lastProblem_ = "cannot reach " + host_ + ":" + std::to_string(port_) + " (" + mosquitto_strerror(rc) + ")";
    bdSeqUnused_ = true;
    return false;
  }
  const auto connackBy = Clock::now() + std::chrono::seconds(config_.broker.keepAliveSeconds);
  bool wasUp = false;
  while (!stop_ && !lost_ && !hostWentOffline_) {
    if (!connected_ || !nodeBorn_) KeepNoted();
    rc = mosquitto_loop(mosq_, Forwarding() ? kForwardLoopMs : kLoopMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (connected_) Log(Priority::kWarning, std::string("sparkplug: session lost: ") + mosquitto_strerror(rc));
      if (!connected_ && lastProblem_.empty()) lastProblem_ = std::string("no session: ") + mosquitto_strerror(rc);
      lost_ = true;
      break;
    }
    if (!connected_ && Clock::now() > connackBy) {
      lastProblem_ = "the broker did not answer the connect";
      break;
    }
    wasUp = wasUp || connected_;
    history_.SettleWritten();
    if (connected_) history_.SettleProven();
    if (connected_) Step();
    ReportPart(false);
  }
  // What was noted and not sent is history, kept after the unproven sends
  // below, which are older: the replay goes in the order of keeping.
  const std::vector<NotedGateChange> unsent = TakeNoted();
  deathAcknowledged_ = false;
  deathMessageId_ = 0;
  if (connected_ && !lost_) {
    // Leaving on purpose: the NDEATH is said, as the will would have been.
    if (hostWentOffline_) Log(Priority::kNotice, "sparkplug: primary host offline: NDEATH, reconnecting");
    const std::string death = Serialized(NodeDeath(bdSeq_, NowMs()));
    if (mosquitto_publish(mosq_, &deathMessageId_, topics_.Node("NDEATH").c_str(), static_cast<int>(death.size()),
                          death.data(), kDeathQos, false) == MOSQ_ERR_SUCCESS) {
      ++messages_;
      // Its acknowledgement proves that everything sent before it arrived.
      for (int i = 0; i < kClosingLoops && !deathAcknowledged_; ++i) {
        if (mosquitto_loop(mosq_, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
  }
  // The broker took everything when it acknowledged the NDEATH of a stop;
  // otherwise what was sent and not proven may never have reached a host
  // (also when a host went offline: it may have been gone a while) and is
  // kept again, to go out as history.
  history_.SessionEnded(stop_ && !hostWentOffline_ && deathAcknowledged_);
  for (const auto& change : unsent) Keep(change);
  mosquitto_disconnect(mosq_);
  for (int i = 0; i < kClosingLoops && connected_; ++i) {
    if (mosquitto_loop(mosq_, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
  }
  // Historical messages the library had not written out stay in the buffer
  // for the next session.
  history_.DropInFlight();
  connected_ = false;
  nodeBorn_ = false;
  return wasUp;
}

void EdgeNode::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* node = static_cast<EdgeNode*>(self);
  if (rc != 0) {
    node->lastProblem_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
    node->lost_ = true;
    return;
  }
  node->connected_ = true;
  node->lastProblem_.clear();
  ++node->sessions_;
  Log(Priority::kInfo, "sparkplug: connected to " + node->host_ + ":" + std::to_string(node->port_) + ", bdSeq " +
                           std::to_string(node->bdSeq_));
  mosquitto_subscribe(mosq, nullptr, node->topics_.Node("NCMD").c_str(), kSubscriptionQos);
  mosquitto_subscribe(mosq, nullptr, node->topics_.DeviceCommands().c_str(), kSubscriptionQos);
  if (!node->config_.sparkplug.primaryHost.empty()) {
    mosquitto_subscribe(mosq, nullptr, StateTopic(node->config_.sparkplug.primaryHost).c_str(), kSubscriptionQos);
  }
}

void EdgeNode::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* node = static_cast<EdgeNode*>(self);
  if (node->connected_ && rc != 0) Log(Priority::kWarning, "sparkplug: disconnected from the broker");
  node->connected_ = false;
  node->lost_ = true;
}

void EdgeNode::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* node = static_cast<EdgeNode*>(self);
  const std::string topic = message->topic;
  const std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  if (!node->config_.sparkplug.primaryHost.empty() && topic == StateTopic(node->config_.sparkplug.primaryHost)) {
    return node->OnState(payload);
  }
  CommandHandler& commands = node->commands_;
  if (message->retain) return commands.Refuse("command on " + topic, "a command must not be retained: not executed");
  Payload decoded;
  if (!decoded.ParseFromString(payload)) return commands.Refuse("command on " + topic, "not a Sparkplug B payload");
  if (topic == node->topics_.Node("NCMD")) {
    if (commands.OnNodeCommand(decoded)) node->rebirthAsked_ = true;
    return;
  }
  const std::string device = node->topics_.DeviceOfCommand(topic);
  if (!device.empty()) commands.OnDeviceCommand(device, decoded);
}

void EdgeNode::OnPublish(mosquitto*, void* self, int messageId) {
  // Called as the library writes a QoS 0 message out, which may be inside
  // mosquitto_publish itself (looked at by SettleWritten), and when the
  // broker acknowledged a QoS 1 one.
  auto* node = static_cast<EdgeNode*>(self);
  if (node->deathMessageId_ != 0 && messageId == node->deathMessageId_) node->deathAcknowledged_ = true;
  node->history_.Written(messageId);
}

void EdgeNode::Step() {
  if (!nodeBorn_) {
    if (!config_.sparkplug.primaryHost.empty() && !hostOnline_) return;
    Births();
  } else if (rebirthAsked_) {
    ++rebirths_;
    Births();
  }
  // A birth that could not be sent ends the session: no device data
  // without an NBIRTH standing for it.
  if (lost_ || !nodeBorn_) return;
  for (const auto& answer : commands_.TakeAnswers()) devices_.SendAnswer(answer.device, answer.gate, answer.outcome);
  devices_.Look(state_);
  devices_.SendNoted(TakeNoted());
  // Live data first, then what waited.
  if (nodeBorn_) history_.Forward(devices_.Devices());
}

void EdgeNode::Births() {
  if (!nodeBorn_) {
    // What changed before the first births of a session is history, sent
    // after them; what changes from here on is live.
    KeepNoted();
    history_.StartForwarding(Clock::now());
  }
  rebirthAsked_ = false;
  seq_ = 0;
  Payload birth = NodeBirth(bdSeq_, NowMs());
  if (!Send(topics_.Node("NBIRTH"), birth, nullptr)) return;
  ++births_;
  nodeBorn_ = true;
  devices_.BirthAll(state_);
}

bool EdgeNode::Forwarding() const { return nodeBorn_ && history_.Forwarding(devices_.Devices()); }

void EdgeNode::NoteChanges(const StationSnapshot& snapshot) {
  const auto& stations = config_.stations;
  const auto found = std::find_if(stations.begin(), stations.end(),
                                  [&snapshot](const StationConfig& station) { return station.name == snapshot.name; });
  if (found == stations.end()) return;
  const auto device = static_cast<std::size_t>(found - stations.begin());
  const auto now = Clock::now();
  std::lock_guard lock(wakeMutex_);
  std::vector<NotedChange> changes;
  notes_[device].Note(snapshot, changes);
  bool any = false;
  for (auto& noted : changes) {
    const NotedGateChange change{device, noted.gate, std::move(noted.snapshot), now, noted.seenAt};
    if (stopped_) {
      Keep(change);
      continue;
    }
    noted_.push_back(change);
    any = true;
  }
  if (any) {
    changesNoted_ = true;
    wake_.notify_all();
  }
}

void EdgeNode::Keep(const NotedGateChange& change) {
  history_.Keep(ChangeOf(config_.stations[change.device].name, change.gate, change.seenAt));
}

std::vector<NotedGateChange> EdgeNode::TakeNoted() {
  std::vector<NotedGateChange> noted;
  std::lock_guard lock(wakeMutex_);
  noted.swap(noted_);
  changesNoted_ = false;
  return noted;
}

void EdgeNode::KeepNoted() {
  for (const auto& change : TakeNoted()) Keep(change);
}

bool EdgeNode::Send(const std::string& topic, Payload& payload, int* messageId) {
  payload.set_seq(seq_++);  // 255 wraps to 0
  const std::string bytes = Serialized(payload);
  const int rc =
      mosquitto_publish(mosq_, messageId, topic.c_str(), static_cast<int>(bytes.size()), bytes.data(), kDataQos, false);
  if (rc != MOSQ_ERR_SUCCESS) {
    lost_ = true;
    return false;
  }
  ++messages_;
  return true;
}

void EdgeNode::OnState(const std::string& payload) {
  const auto state = nlohmann::json::parse(payload, nullptr, false);
  if (!state.is_object() || !state.contains("online") || !state["online"].is_boolean() ||
      !state.contains("timestamp") || !state["timestamp"].is_number_unsigned()) {
    Log(Priority::kWarning, "sparkplug: STATE of " + config_.sparkplug.primaryHost +
                                " ignored: expected {\"online\": true|false, \"timestamp\": MS}");
    return;
  }
  const auto timestamp = state["timestamp"].get<std::uint64_t>();
  // An older state than the one already heard (a late retained message) says nothing new.
  if (hostHeard_ && timestamp < hostTimestamp_) return;
  hostHeard_ = true;
  hostTimestamp_ = timestamp;
  const bool online = state["online"].get<bool>();
  if (online != hostOnline_) {
    Log(Priority::kNotice,
        "sparkplug: primary host " + config_.sparkplug.primaryHost + (online ? " online" : " offline"));
  }
  hostOnline_ = online;
  if (!online && nodeBorn_) hostWentOffline_ = true;
}

std::string EdgeNode::Condition() const {
  if (!connected_) return "connecting";
  if (!nodeBorn_) return "waiting for host";
  return "ok";
}

void EdgeNode::ReportPart(bool force) {
  const auto now = Clock::now();
  const std::string condition = Condition();
  if (!force && condition == reportedCondition_ && now < nextReport_) return;
  reportedCondition_ = condition;
  nextReport_ = now + kReportEvery;
  PartReport report;
  report.name = "sparkplug";
  report.condition = condition;
  if (condition == "connecting") report.problem = lastProblem_;
  if (condition == "waiting for host")
    report.problem = "primary host " + config_.sparkplug.primaryHost + " is not online";
  report.figures = {{"messages", static_cast<double>(messages_)},
                    {"births", static_cast<double>(births_ + devices_.Births())},
                    {"rebirths", static_cast<double>(rebirths_)},
                    {"commands", static_cast<double>(commands_.Commands())},
                    {"commands_refused", static_cast<double>(commands_.Refused())},
                    {"sessions", static_cast<double>(sessions_)},
                    {"history_kept", static_cast<double>(history_.Kept())},
                    {"history_sent", static_cast<double>(history_.Sent())},
                    {"seq", static_cast<double>(seq_)},
                    {"bdseq", static_cast<double>(bdSeq_)}};
  state_.Report(report);
}

}  // namespace oxak7::gateway::sparkplug
