#include "station_publisher.h"

#include <algorithm>
#include <cstdio>

#include "discovery.h"
#include "log.h"
#include "write_grammar.h"

namespace oxak7::gateway {
namespace {

using Seconds = std::chrono::duration<double>;

Clock::duration Span(double seconds) { return std::chrono::duration_cast<Clock::duration>(Seconds(seconds)); }

// After a publish the library did not take, the next try waits this long.
constexpr auto kRetryPause = std::chrono::seconds(1);
// While a new session waits for the last one's acknowledgements, it looks this often.
constexpr auto kSettleTick = std::chrono::milliseconds(20);
// Replayed messages unacknowledged at a time: below the broker's usual
// receive maximum (Mosquitto: 20), so that a live message never waits in
// the library's queue for a free slot, and never behind many of them.
constexpr std::size_t kReplayWindow = 16;
constexpr std::size_t kReplayRead = 256;
constexpr auto kReplayTick = std::chrono::milliseconds(2);
constexpr char kSink[] = "mqtt";
constexpr double kMostReleaseMinutes = 60.0;

}  // namespace

StationPublisher::StationPublisher(const GatewayConfig& config, Station& station, GatewayState& state,
                                   BufferStore* buffer)
    : config_(config),
      stationConfig_(station.Config()),
      station_(station),
      state_(state),
      topics_{config.broker.prefix},
      published_(station.Config().gates.size()),
      buffer_(buffer),
      pacer_(config.buffer.replayRate, 0.004, 1.0),
      notes_(station.Config()) {
  MqttLink::Options options;
  options.clientId = config.broker.clientId + "-" + stationConfig_.name;
  options.statusTopic = topics_.StationStatus(stationConfig_.name);
  options.birth.clear();  // the publisher says the station's condition itself
  options.subscriptions = {topics_.SetFilter(stationConfig_.name), topics_.Control(stationConfig_.name)};
  link_ = std::make_unique<MqttLink>(config.broker, options);
  link_->OnConnected([this] {
    std::lock_guard lock(mutex_);
    changed_ = true;
    wake_.notify_all();
  });
  link_->OnMessage([this](const MqttMessage& message) { OnMessage(message); });
  if (buffer_ != nullptr) {
    sends_ = std::make_unique<AcknowledgedSends>(*buffer_, "station " + stationConfig_.name);
    link_->OnAcknowledged([this](int messageId, int reasonCode) { OnAcknowledged(messageId, reasonCode); });
  }
}

StationPublisher::~StationPublisher() { Stop(); }

bool StationPublisher::Start(std::string& error) {
  observer_ = state_.AddObserver([this](const StationSnapshot& snapshot) {
    if (snapshot.name != stationConfig_.name) return;
    std::lock_guard lock(mutex_);
    if (buffer_ != nullptr) NoteChanges(snapshot);
    changed_ = true;
    wake_.notify_all();
  });
  if (!link_->Start(error)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void StationPublisher::Stop() {
  if (observer_ != 0) {
    state_.RemoveObserver(observer_);
    observer_ = 0;
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (buffer_ != nullptr) {
    // What the station saw last is kept; what is on its way gets a moment
    // for its acknowledgement, and whatever is not acknowledged stays.
    KeepChanges(Clock::now());
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      if (sends_->Empty()) break;
      if (Clock::now() >= until || !link_->Connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The session ends before anything it calls into goes away.
  link_->Stop("offline");
}

void StationPublisher::Run() {
  nextMetrics_ = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      changed_ = false;
    }
    const Clock::time_point now = Clock::now();
    // The changes noted so far go out before the snapshot is read, so that
    // the snapshot is never older than what they said.
    if (buffer_ != nullptr) KeepChanges(now);
    const auto snapshot = state_.Station(stationConfig_.name);
    if (snapshot && link_->Connected() && now >= retryAt_) Publish(*snapshot, now);
    if (buffer_ != nullptr && !replaying_ && link_->Connected() && sessionDone_ == link_->Session()) {
      RetryRefused(now);
    }
    if (buffer_ != nullptr && link_->Connected() && sessionDone_ == link_->Session() && now >= retryAt_) Replay(now);

    // Only while a session is up is there anything to wait for but a change.
    Clock::time_point wake = Clock::time_point::max();
    if (snapshot && link_->Connected()) {
      wake = std::max(std::min(wake, nextMetrics_), retryAt_);
      for (const auto& last : published_) {
        if (last.any) wake = std::min(wake, std::max(last.at + Span(config_.broker.refreshSeconds), retryAt_));
      }
    }
    if (buffer_ != nullptr && link_->Connected()) {
      if (replaying_) wake = std::min(wake, std::max(now + kReplayTick, retryAt_));
      // A new session waiting for the acknowledgements of the last one.
      if (sessionDone_ != link_->Session()) wake = std::min(wake, std::max(now + kSettleTick, retryAt_));
    }
    // "Nothing due" is the clock's largest time, which the library's
    // conversion of a deadline to another clock would overflow.
    wake = std::min(wake, Clock::now() + std::chrono::hours(1));
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, wake, [this] { return stop_ || changed_; });
  }
}

void StationPublisher::Publish(const StationSnapshot& snapshot, Clock::time_point now) {
  // Read before publishing: should the session change in between, all is
  // said once more in the new one rather than not at all.
  const std::uint64_t session = link_->Session();
  const bool sessionStart = session != sessionDone_;
  if (sessionStart && buffer_ != nullptr && !sends_->EarlierSessionSettled(session, now)) return;
  const std::string& name = stationConfig_.name;
  bool ok = true;
  // The status topic when the condition's name changes, the condition's
  // record when anything in it does (a reason, a release's end).
  const std::string status = ConditionName(snapshot.condition);
  if (sessionStart || status != statusSent_) {
    ok = link_->Publish(topics_.StationStatus(name), status, true);
    if (ok) statusSent_ = status;
  }
  const std::string condition = ConditionPayload(snapshot);
  if (ok && (sessionStart || condition != conditionSent_)) {
    ok = link_->Publish(topics_.StationCondition(name), condition, true);
    if (ok) conditionSent_ = condition;
  }
  if (ok && sessionStart && config_.broker.homeAssistant) {
    for (const auto& gate : stationConfig_.gates) {
      const Discovery discovery = DiscoveryOf(config_, stationConfig_, gate);
      for (const auto& former : discovery.formerTopics) ok = ok && link_->Publish(former, "", true);
      ok = ok && link_->Publish(discovery.topic, discovery.payload, true);
    }
  }
  for (std::size_t i = 0; ok && i < snapshot.gates.size() && i < published_.size(); ++i) {
    const GateSnapshot& gate = snapshot.gates[i];
    // Nothing is said of a gate before its first read was tried.
    if (!gate.hasValue && gate.problem == kNotReadYet) continue;
    Published& last = published_[i];
    // The retained topic never steps back to an older reading.
    if (last.any && snapshot.version < last.version) continue;
    // A new session gets every value once; one already sent in it is not sent twice.
    const bool sentInThisSession = last.any && last.session == session;
    if (!(sessionStart && !sentInThisSession) &&
        !ShouldPublish(last, gate, stationConfig_.gates[i].deadband, config_.broker.refreshSeconds, now)) {
      continue;
    }
    ok = link_->Publish(topics_.Gate(name, gate.name), GatePayload(stationConfig_.gates[i], gate), true);
    if (ok) last = Published{true, gate, now, session, snapshot.version};
  }
  if (ok && (sessionStart || now >= nextMetrics_)) {
    ok = link_->Publish(topics_.StationMetrics(name), MetricsPayload(snapshot, station_.WireMsPerSecond()), true);
    if (ok) nextMetrics_ = now + Span(config_.broker.metricsSeconds);
  }
  if (ok) {
    if (sessionStart && buffer_ != nullptr) {
      // Every change kept so far goes out on the history topics; those
      // kept from now on go out live.
      StartReplay(now);
    }
    sessionDone_ = session;
  } else {
    // The library did not take it (the session just ended): try again later
    // rather than at once.
    retryAt_ = now + kRetryPause;
  }
}

void StationPublisher::NoteChanges(const StationSnapshot& snapshot) { notes_.Note(snapshot, changes_); }

void StationPublisher::KeepChanges(Clock::time_point now) {
  std::vector<NotedChange> changes;
  {
    std::lock_guard lock(mutex_);
    changes.swap(changes_);
  }
  const std::uint64_t session = link_->Session();
  // Live only once the session has said everything it owes; until then the
  // changes wait in the buffer for the history topics.
  bool live = link_->Connected() && sessionDone_ == session && now >= retryAt_;
  for (const NotedChange& change : changes) {
    const GateSnapshot& gate = change.snapshot;
    const BufferedChange kept = ChangeOf(stationConfig_.name, gate, change.seenAt);
    const std::int64_t id = buffer_->Add(kSink, kept);
    if (!live) continue;
    int messageId = 0;
    Published& last = published_[change.gate];
    // Older than what the retained topic holds (a snapshot of this session
    // went ahead of it): it is delivered on the history topic instead, so
    // that the retained value never steps back.
    // (The snapshot may have carried this very reading, under a later
    // version of the state: then it is no older, and goes live once more.)
    const bool older = last.any && last.session == session && change.version < last.version &&
                       change.snapshot.readAt < last.gate.readAt;
    if (older && replaying_) {
      // The replay under way sends it from the buffer, in the order of the
      // history topic, after the older changes it still has to send.
      replayBefore_ = std::max(replayBefore_, id + 1);
      continue;
    }
    if (older) {
      live = link_->Publish(topics_.History(stationConfig_.name, gate.name), HistoryPayload(kept), false, nullptr,
                            &messageId);
    } else {
      live = link_->Publish(topics_.Gate(stationConfig_.name, gate.name),
                            GatePayload(stationConfig_.gates[change.gate], gate), true, nullptr, &messageId);
    }
    if (live) {
      sends_->Track(messageId, {id, session, false}, Clock::now());
      if (!older) last = Published{true, gate, now, session, change.version};
    } else {
      retryAt_ = now + kRetryPause;
    }
  }
}

void StationPublisher::Replay(Clock::time_point now) {
  if (!replaying_) return;
  const std::uint64_t session = link_->Session();
  while (pacer_.Allowance(now) >= 1.0) {
    {
      // A live change goes first.
      std::lock_guard lock(mutex_);
      if (!changes_.empty() || stop_) return;
    }
    if (sends_->ReplayOnItsWay() >= kReplayWindow) return;
    if (replayQueue_.empty()) {
      auto next = buffer_->Oldest(kSink, stationConfig_.name, replayAfter_, replayBefore_, kReplayRead);
      if (next.empty()) {
        replaying_ = false;
        if (replayedThisSession_ > 0) {
          Log(Priority::kInfo, "station " + stationConfig_.name + ": " + std::to_string(replayedThisSession_) +
                                   " buffered changes sent on the history topics");
        }
        return;
      }
      replayAfter_ = next.back().id;
      replayQueue_.assign(std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
    }
    const BufferedChange& change = replayQueue_.front();
    if (sends_->OnItsWay(change.id)) {
      replayQueue_.pop_front();
      continue;
    }
    int messageId = 0;
    if (!link_->Publish(topics_.History(change.station, change.gate), HistoryPayload(change), false, nullptr,
                        &messageId)) {
      retryAt_ = now + kRetryPause;
      return;
    }
    sends_->Track(messageId, {change.id, session, true}, Clock::now());
    replayQueue_.pop_front();
    pacer_.Spend(1.0);
    ++replayedThisSession_;
  }
}

std::string StationPublisher::HistoryPayload(const BufferedChange& change) const {
  const GateSnapshot gate = SnapshotOf(change);
  if (const GateConfig* config = FindGate(change.gate); config != nullptr && change.hasValue) {
    return GatePayload(*config, gate);
  }
  // A gate no longer configured (or never read): the value as it was kept.
  nlohmann::json payload;
  payload["value"] = !change.hasValue      ? nlohmann::json(nullptr)
                     : change.value.isText ? nlohmann::json(change.value.text)
                                           : nlohmann::json(change.value.number);
  payload["raw"] = change.hasValue ? nlohmann::json(change.raw) : nlohmann::json(nullptr);
  payload["quality"] = QualityName(change.quality);
  if (change.quality != Quality::kGood && !change.problem.empty()) payload["problem"] = change.problem;
  payload["ts"] = IsoTime(change.readAt);
  return payload.dump();
}

void StationPublisher::OnAcknowledged(int messageId, int reasonCode) {
  // A place in the replay's window came free.
  if (!sends_->Acknowledged(messageId, reasonCode, Clock::now())) return;
  std::lock_guard lock(mutex_);
  changed_ = true;
  wake_.notify_all();
}

void StationPublisher::RetryRefused(Clock::time_point now) {
  if (!sends_->TakeRetryDue(now)) return;
  // Everything still in the buffer but what is on its way: on the history topics.
  StartReplay(now);
}

void StationPublisher::StartReplay(Clock::time_point now) {
  replaying_ = true;
  replayAfter_ = 0;
  replayBefore_ = buffer_->NextId();
  replayQueue_.clear();
  pacer_.Restart(now);
  replayedThisSession_ = 0;
}

const GateConfig* StationPublisher::FindGate(const std::string& name) const {
  for (const auto& gate : stationConfig_.gates) {
    if (gate.name == name) return &gate;
  }
  return nullptr;
}

void StationPublisher::OnMessage(const MqttMessage& message) {
  if (message.topic == topics_.Control(stationConfig_.name)) return OnControl(message);
  const std::string gate = topics_.GateOfSet(stationConfig_.name, message.topic);
  if (!gate.empty()) OnSet(gate, message);
}

void StationPublisher::OnSet(const std::string& gate, const MqttMessage& message) {
  const std::string resultTopic = topics_.Result(stationConfig_.name, gate);
  const GateConfig* config = FindGate(gate);
  if (message.retained) {
    // It would be written again whenever someone subscribes: answered, never executed.
    const std::string error = "a write must not be retained: not executed (publish it without the retain flag)";
    Log(Priority::kWarning,
        "station " + stationConfig_.name + ": retained write request for gate '" + gate + "' ignored: " + error);
    WriteOutcome refused;
    refused.error = error;
    link_->Answer(resultTopic, WriteResultPayload(config, refused), message);
    return;
  }
  WriteOrder order;
  order.gate = gate;
  order.origin = "mqtt";
  order.requestText = message.payload;
  if (message.hasCorrelationData)
    order.duplicateKey = message.topic + "\n" + message.correlationData + "\n" + message.payload;
  std::string error;
  if (config != nullptr && !ParseWritePayload(message.payload, *config, order.value, error)) order.invalid = error;
  order.answer = [this, message, resultTopic, config](const WriteOutcome& outcome) {
    link_->Answer(resultTopic, WriteResultPayload(config, outcome), message);
  };
  station_.Submit(std::move(order));
}

void StationPublisher::OnControl(const MqttMessage& message) {
  const std::string resultTopic = topics_.ControlResult(stationConfig_.name);
  const auto answer = [this, message, resultTopic](const std::string& error) {
    nlohmann::json payload = {{"ok", error.empty()}};
    if (!error.empty()) payload["error"] = error;
    const auto snapshot = state_.Station(stationConfig_.name);
    if (snapshot && snapshot->releasedUntil) payload["until"] = IsoTime(*snapshot->releasedUntil);
    link_->Answer(resultTopic, payload.dump(), message);
  };
  if (message.retained) return answer("a control request must not be retained: not executed");
  const auto request = nlohmann::json::parse(message.payload, nullptr, false);
  if (!request.is_object() || request.size() != 1 || !request.contains("release") || !request["release"].is_number()) {
    return answer("expected {\"release\": MINUTES} (0 to " + std::to_string(static_cast<int>(kMostReleaseMinutes)) +
                  "; 0 takes the port back)");
  }
  const double minutes = request["release"].get<double>();
  if (!stationConfig_.allowRelease) {
    Log(Priority::kWarning, "station " + stationConfig_.name + ": release refused: allow_release is off");
    return answer("releasing the port is off for this station (allow_release = false)");
  }
  if (!(minutes >= 0 && minutes <= kMostReleaseMinutes)) {
    return answer("a release lasts 0 to " + std::to_string(static_cast<int>(kMostReleaseMinutes)) + " minutes");
  }
  station_.RequestRelease(minutes, answer);
}

}  // namespace oxak7::gateway
