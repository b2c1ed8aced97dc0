#include "station_publisher.h"

#include "discovery.h"
#include "log.h"
#include "write_grammar.h"

namespace oxak7::gateway {
namespace {

using Seconds = std::chrono::duration<double>;

Clock::duration Span(double seconds) { return std::chrono::duration_cast<Clock::duration>(Seconds(seconds)); }

// After a publish the library did not take, the next try waits this long.
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr double kMostReleaseMinutes = 60.0;

}  // namespace

StationPublisher::StationPublisher(const GatewayConfig& config, Station& station, GatewayState& state)
    : config_(config),
      stationConfig_(station.Config()),
      station_(station),
      state_(state),
      topics_{config.broker.prefix},
      published_(station.Config().gates.size()) {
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
}

StationPublisher::~StationPublisher() { Stop(); }

bool StationPublisher::Start(std::string& error) {
  observer_ = state_.AddObserver([this](const StationSnapshot& snapshot) {
    if (snapshot.name != stationConfig_.name) return;
    std::lock_guard lock(mutex_);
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
    const auto snapshot = state_.Station(stationConfig_.name);
    if (snapshot && link_->Connected() && now >= retryAt_) Publish(*snapshot, now);

    // Only while a session is up is there anything to wait for but a change.
    Clock::time_point wake = Clock::time_point::max();
    if (snapshot && link_->Connected()) {
      wake = std::max(std::min(wake, nextMetrics_), retryAt_);
      for (const auto& last : published_) {
        if (last.any) wake = std::min(wake, std::max(last.at + Span(config_.broker.refreshSeconds), retryAt_));
      }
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
      ok = ok && link_->Publish(discovery.topic, discovery.payload, true);
    }
  }
  for (std::size_t i = 0; ok && i < snapshot.gates.size() && i < published_.size(); ++i) {
    const GateSnapshot& gate = snapshot.gates[i];
    // Nothing is said of a gate before its first read was tried.
    if (!gate.hasValue && gate.problem == kNotReadYet) continue;
    Published& last = published_[i];
    // A new session gets every value once; one already sent in it is not sent twice.
    const bool sentInThisSession = last.any && last.session == session;
    if (!(sessionStart && !sentInThisSession) &&
        !ShouldPublish(last, gate, stationConfig_.gates[i].deadband, config_.broker.refreshSeconds, now)) {
      continue;
    }
    ok = link_->Publish(topics_.Gate(name, gate.name), GatePayload(stationConfig_.gates[i], gate), true);
    if (ok) last = Published{true, gate, now, session};
  }
  if (ok && (sessionStart || now >= nextMetrics_)) {
    ok = link_->Publish(topics_.StationMetrics(name), MetricsPayload(snapshot, station_.WireMsPerSecond()), true);
    if (ok) nextMetrics_ = now + Span(config_.broker.metricsSeconds);
  }
  if (ok) {
    sessionDone_ = session;
  } else {
    // The library did not take it (the session just ended): try again later
    // rather than at once.
    retryAt_ = now + kRetryPause;
  }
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
