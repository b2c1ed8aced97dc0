/*
 * Runs one station on a thread of its own. Run opens the port and then loops: it serves queued
 * writes, polls the most overdue group, publishes metrics and changed values, and sleeps until the
 * next deadline or until a write, a reconnect or Stop wakes it. Writes come in through OnMessage
 * and RequestWrite into a queue guarded by mutex_, together with the stop and republish flags.
 * Failed reads mark gates stale or bad. Enough failed rounds in a row close the port, and
 * reopening is then tried with a growing pause. Share copies gate and counter state into
 * GatewayState for other readers, such as the web page.
 */
#include "station_worker.h"

#include <algorithm>
#include <cmath>

#include "log.h"
#include "s5data/address.h"

namespace oxak7::gateway {
namespace {

using Seconds = std::chrono::duration<double>;

// Turns configured seconds into the clock's duration: 0.25 becomes 250 ms.
Clock::duration Span(double seconds) { return std::chrono::duration_cast<Clock::duration>(Seconds(seconds)); }

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The line of the configuration on the driver's default line.
LineSettings LineOf(const StationConfig& station, const DriverInfo& info) {
  // Starts from the driver's defaults. A zero baud rate or data width, an unknown parity name or
  // an unknown stop-bit text keeps the default. A parity's code is its index in the list, so
  // "even" is 2, and "1.5" stop bits is code 1.
  LineSettings line = hostkit::DefaultLine(info);
  if (station.baud != 0) line.baudRate = static_cast<std::uint16_t>(station.baud);
  if (station.dataBits != 0) line.dataBits = static_cast<std::uint16_t>(station.dataBits);
  static const char* const kParities[] = {"none", "odd", "even", "mark", "space"};
  for (std::uint16_t code = 0; code < 5; ++code) {
    if (station.parity == kParities[code]) line.parity = code;
  }
  if (station.stopBits == "1") line.stopBits = 0;
  if (station.stopBits == "1.5") line.stopBits = 1;
  if (station.stopBits == "2") line.stopBits = 2;
  return line;
}

// The driver counts read time-outs in units of 10 ms.
std::int32_t TimeoutUnits(unsigned ms) { return static_cast<std::int32_t>(std::max(1U, (ms + 9) / 10)); }

// The driver log text after which a read's retry count follows. TakeDriverLines adds that count to
// the counters.
constexpr char kRetriesLine[] = "DoRead(), # of retries : ";

}  // namespace

// gates_ is built in the order of station.gates, because GateIndex and the gate indices of planned
// reads address both vectors alike. Each GroupRuntime points into plan_.groups, so plan_ must not
// be rebuilt afterwards. Wire time per second adds up each group's wire time over its period: 20
// ms every 0.5 s plus 10 ms every 2 s gives 45 ms/s.
StationWorker::StationWorker(const GatewayConfig& config, const StationConfig& station,
                             const hostkit::DriverLibrary& driver, GatewayState& state)
    : config_(config),
      station_(station),
      topics_{config.broker.prefix},
      plan_(PlanStation(station, config)),
      driver_(driver, station.number),
      state_(state) {
  for (const auto& gate : station.gates) {
    GateRuntime runtime;
    runtime.snapshot.name = gate.name;
    runtime.snapshot.address = gate.addressText;
    runtime.snapshot.format = gate.format.Name();
    runtime.snapshot.writable = gate.writable;
    gates_.push_back(runtime);
  }
  for (const auto& group : plan_.groups) {
    groups_.push_back(
        GroupRuntime{&group, {}, std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(group.periodSeconds))});
    wireMsPerSecond_ += group.wireMs / group.periodSeconds;
  }
  snapshot_.name = station.name;
  snapshot_.port = station.port;
  MqttLink::Options options;
  options.clientId = config.broker.clientId + "-" + station.name;
  options.statusTopic = topics_.StationStatus(station.name);
  options.subscriptions = {topics_.SetFilter(station.name)};
  mqtt_ = std::make_unique<MqttLink>(config.broker, options);
  // Each connect raises republish_ and wakes the loop, which sends status, discovery, every value
  // and the metrics into the new session.
  mqtt_->OnConnected([this] {
    std::lock_guard lock(mutex_);
    republish_ = true;
    wake_.notify_all();
  });
  mqtt_->OnMessage([this](const MqttMessage& message) { OnMessage(message); });
}

StationWorker::~StationWorker() { Stop(); }

// No thread is started when the MQTT link fails to start.
bool StationWorker::Start(std::string& error) {
  if (!mqtt_->Start(error)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The thread checks stop_ between reads and in its loop, so a driver call in progress finishes
// first.
void StationWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

// The stopped state reaches GatewayState before the session ends with "offline".
void StationWorker::Disconnect() {
  snapshot_.state = StationState::kStopped;
  Share();
  mqtt_->Stop("offline");
}

// Topics that are not a single gate's "set" topic of this station are dropped without a word.
void StationWorker::OnMessage(const MqttMessage& message) {
  const std::string gate = topics_.GateOfSet(station_.name, message.topic);
  if (gate.empty()) return;
  if (message.retained) {
    // It would be written again at every reconnect.
    Log(Priority::kWarning, "station " + station_.name + ": retained write request for gate '" + gate +
                                "' ignored: a write must not be retained");
    return;
  }
  std::lock_guard lock(mutex_);
  writes_.push_back(WriteJob{gate, message, {}});
  wake_.notify_all();
}

// Builds the same message a broker write would carry, so the web write is checked, answered and
// logged the same way.
void StationWorker::RequestWrite(const std::string& gate, const std::string& payload, WriteReply reply) {
  MqttMessage message;
  message.topic = topics_.Set(station_.name, gate);
  message.payload = payload;
  std::lock_guard lock(mutex_);
  writes_.push_back(WriteJob{gate, message, std::move(reply)});
  wake_.notify_all();
}

// Drains the driver's log after each driver call. A retry line such as "DoRead(), # of retries :
// 3" adds 3 to the retries; sizeof minus one skips the literal's terminator. Lines at or above
// driverLogLevel are logged as well.
void StationWorker::TakeDriverLines() {
  for (const auto& line : driver_.Log().Take()) {
    const auto at = line.text.find(kRetriesLine);
    if (at != std::string::npos)
      snapshot_.counters.retries += std::strtoul(line.text.c_str() + at + sizeof kRetriesLine - 1, nullptr, 10);
    if (line.level >= config_.driverLogLevel) {
      // The driver's level 32 marks its failures; level 8 its traces.
      Log(line.level >= 32 ? Priority::kWarning : Priority::kDebug,
          "station " + station_.name + ": driver: " + line.text);
    }
  }
}

int StationWorker::GateIndex(const std::string& name) const {
  for (std::size_t i = 0; i < station_.gates.size(); ++i) {
    if (station_.gates[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Opens the port once and then checks every gate's address. A refused gate keeps accepted false
// from then on, so it is never decoded or written. Multi-word gates are checked as blocks and
// single words one by one. If the port fails to open, every gate is marked polled so the first
// publish reports it bad, and a reopen is scheduled after reopenMinSeconds.
void StationWorker::StartDriver() {
  const DriverInfo info = driver_.Info();
  const std::int32_t rc =
      driver_.ColdStart(station_.port, TimeoutUnits(station_.timeoutMs), LineOf(station_, info), true);
  TakeDriverLines();
  // The host's address checks, as when it defines its gates.
  for (std::size_t i = 0; i < station_.gates.size(); ++i) {
    const GateConfig& gate = station_.gates[i];
    const std::string text = s5data::DriverText(gate.address);
    GateAddress answer{};
    const std::int32_t check = gate.format.Words() > 1 ? driver_.CheckBlock(text, gate.format.Words(), answer)
                                                       : driver_.CheckSingle(text, gate.format.bit ? 6 : 0, answer);
    TakeDriverLines();
    if (check != OXA_DONE) {
      gates_[i].accepted = false;
      Log(Priority::kError, "station " + station_.name + ": the driver refuses gate '" + gate.name + "' (" +
                                gate.addressText + "); it stays bad");
    }
  }
  reopenPause_ = station_.reopenMinSeconds;
  if (rc == OXA_DONE) {
    portOpen_ = true;
    Log(Priority::kInfo, "station " + station_.name + ": port " + station_.port + " open");
  } else {
    portOpen_ = false;
    snapshot_.state = StationState::kFault;
    for (auto& gate : gates_) gate.polled = true;  // bad until the port opens
    reopenAt_ = Clock::now() + Span(reopenPause_);
    Log(Priority::kWarning, "station " + station_.name + ": cannot open port " + station_.port + ", trying again");
  }
}

void StationWorker::Run() {
  StartDriver();
  Share();
  PublishStatus();
  const Clock::time_point start = Clock::now();
  // Every group is due at start, so the first pass polls at once.
  for (auto& group : groups_) group.due = start;
  nextMetrics_ = start + Span(config_.broker.metricsSeconds);
  for (;;) {
    bool republish = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      // The flag is cleared under the lock. A reconnect during the publishing below raises it
      // again and is handled on the next pass.
      republish = std::exchange(republish_, false);
    }
    if (republish) {
      PublishStatus();
      if (config_.broker.homeAssistant) PublishDiscovery();
      PublishDue(true);
      PublishMetrics();
    }
    ServeWrites();
    Clock::time_point now = Clock::now();
    if (!portOpen_) {
      if (now >= reopenAt_) TryReopen();
    } else {
      // The group most overdue first.
      auto next = std::min_element(groups_.begin(), groups_.end(),
                                   [](const GroupRuntime& a, const GroupRuntime& b) { return a.due < b.due; });
      // Only one round runs per pass, so writes and metrics get their turn between groups. On a
      // tie, the group that comes first in the plan wins.
      if (next != groups_.end() && now >= next->due) RunRound(*next);
    }
    now = Clock::now();
    if (now >= nextMetrics_) {
      PublishMetrics();
      nextMetrics_ = now + Span(config_.broker.metricsSeconds);
    }
    PublishDue(false);

    // The wake time is the earliest of the metrics time, the due groups (or the reopen time when
    // the port is closed), and each published gate's refresh deadline.
    Clock::time_point wake = nextMetrics_;
    if (portOpen_) {
      for (const auto& group : groups_) wake = std::min(wake, group.due);
    } else {
      wake = std::min(wake, reopenAt_);
    }
    for (const auto& gate : gates_) {
      if (gate.published.any) wake = std::min(wake, gate.published.at + Span(config_.broker.refreshSeconds));
    }
    std::unique_lock lock(mutex_);
    // The wait also ends early on stop, a republish or a queued write.
    wake_.wait_until(lock, wake, [this] { return stop_ || republish_ || !writes_.empty(); });
  }
}

void StationWorker::RunRound(GroupRuntime& group) {
  const Clock::time_point scheduled = group.due;
  const Clock::time_point start = Clock::now();
  bool anyDone = false;
  bool anyFailed = false;
  for (const auto& read : group.plan->reads) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (ReadInto(read)) {
      anyDone = true;
    } else {
      anyFailed = true;
      MarkUnread(read);
      // A PLC that did not answer the last round either is not asked for
      // every other block: one read tells.
      if (!anyDone && failedRounds_ > 0) break;
    }
    ServeWrites();
    if (!portOpen_) break;
  }
  const Clock::time_point end = Clock::now();
  StationCounters& counters = snapshot_.counters;
  ++counters.rounds;
  counters.lastRoundMs = Ms(end - start);
  counters.maxRoundMs = std::max(counters.maxRoundMs, counters.lastRoundMs);
  group.due = NextRoundStart(scheduled, group.period, end, counters.overruns);
  // When every read of the round failed, the failure is counted. When any read succeeded, the
  // failure count and the reopen pause are reset, and "online" is reported once. A round cut short
  // by stop_ before any read changes neither.
  if (anyFailed && !anyDone) {
    RoundFailed();
  } else if (anyDone) {
    failedRounds_ = 0;
    reopenPause_ = station_.reopenMinSeconds;
    if (snapshot_.state != StationState::kOnline) {
      snapshot_.state = StationState::kOnline;
      Log(Priority::kInfo, "station " + station_.name + ": the PLC answers");
      PublishStatus();
    }
  }
  Share();
}

bool StationWorker::ReadInto(const PlannedRead& read) {
  // Each gate takes its words at the offset of its word from the block's start. For a read at word
  // 10 with count 6, a gate at word 12 with two words gets words[2] and words[3].
  std::vector<std::uint16_t> words(static_cast<std::size_t>(read.count), 0);
  const std::int32_t rc = driver_.ReadBlock(read.db, read.word, words);
  TakeDriverLines();
  ++snapshot_.counters.reads;
  if (rc != OXA_DONE) {
    ++snapshot_.counters.failures;
    return false;
  }
  const auto readAt = WallClock::now();
  for (const int index : read.gates) {
    GateRuntime& gate = gates_[static_cast<std::size_t>(index)];
    gate.polled = true;
    if (!gate.accepted) continue;
    const GateConfig& config = station_.gates[static_cast<std::size_t>(index)];
    const auto first = words.begin() + (config.address.word - read.word);
    const std::vector<std::uint16_t> own(first, first + config.format.Words());
    std::string error;
    GateValue value;
    // The warning is logged only when the quality turns bad, so a lasting decode fault is not
    // repeated every round.
    if (!Decode(config.format, config.address.bit, own, value, error)) {
      if (gate.snapshot.quality != Quality::kBad) {
        Log(Priority::kWarning, "station " + station_.name + ": gate '" + config.name + "': " + error);
      }
      gate.snapshot.quality = Quality::kBad;
      continue;
    }
    gate.snapshot.value = value;
    // For a bit gate, raw is just that bit, 0 or 1.
    gate.snapshot.raw = config.format.bit ? (own[0] >> config.address.bit) & 1U : RawOf(own);
    gate.snapshot.hasValue = true;
    gate.snapshot.quality = Quality::kGood;
    gate.snapshot.readAt = readAt;
  }
  return true;
}

void StationWorker::MarkUnread(const PlannedRead& read) {
  for (const int index : read.gates) {
    gates_[static_cast<std::size_t>(index)].polled = true;
    GateSnapshot& gate = gates_[static_cast<std::size_t>(index)].snapshot;
    // A gate with an earlier value turns stale; one never read turns bad.
    gate.quality = gate.hasValue ? Quality::kStale : Quality::kBad;
  }
}

void StationWorker::RoundFailed() {
  ++failedRounds_;
  // Below the threshold the failure is only counted. With a threshold of 3, the third failed round
  // in a row closes the port.
  if (failedRounds_ < station_.failedRoundsBeforeReopen) return;
  for (auto& gate : gates_) {
    gate.polled = true;
    gate.snapshot.quality = gate.snapshot.hasValue ? Quality::kStale : Quality::kBad;
  }
  driver_.CloseCom();
  TakeDriverLines();
  portOpen_ = false;
  snapshot_.state = StationState::kFault;
  reopenAt_ = Clock::now() + Span(reopenPause_);
  Log(Priority::kWarning, "station " + station_.name + ": no answer in " + std::to_string(failedRounds_) +
                              " rounds in a row; port closed, reopening in " + std::to_string(reopenPause_) + " s");
  PublishStatus();
}

// The pause doubles up to reopenMaxSeconds after each try. A failed try waits the pause it had
// before the doubling. With a minimum of 1 and a maximum of 8, the tries are 1, 1, 2, 4 and then 8
// seconds apart. On success, every group is due at once, and the pause stays grown until a round
// succeeds.
void StationWorker::TryReopen() {
  const std::int32_t rc = driver_.ReOpenCom();
  TakeDriverLines();
  ++snapshot_.counters.reopenings;
  // The pause grows until a round succeeds again.
  const double pause = reopenPause_;
  reopenPause_ = std::min(reopenPause_ * 2, station_.reopenMaxSeconds);
  if (rc == OXA_DONE) {
    portOpen_ = true;
    failedRounds_ = 0;
    Log(Priority::kInfo, "station " + station_.name + ": port " + station_.port + " reopened");
    const Clock::time_point now = Clock::now();
    for (auto& group : groups_) group.due = now;
  } else {
    reopenAt_ = Clock::now() + Span(pause);
  }
  Share();
}

// Jobs are taken under the lock but written without it, so producers are not held up during driver
// calls.
void StationWorker::ServeWrites() {
  for (;;) {
    WriteJob job;
    {
      std::lock_guard lock(mutex_);
      if (writes_.empty()) return;
      job = std::move(writes_.front());
      writes_.pop_front();
    }
    Write(job);
  }
}

// Counts and logs the refusal, publishes a non-retained result, and answers a web caller through
// its reply.
void StationWorker::RefuseWrite(const WriteJob& job, const std::string& reason) {
  ++snapshot_.counters.writesRefused;
  Log(Priority::kWarning, "station " + station_.name + ": write to gate '" + job.gate + "' refused: " + reason);
  const std::string result = WriteResultPayload(false, nullptr, reason);
  mqtt_->Publish(topics_.Result(station_.name, job.gate), result, false, &job.message);
  if (job.reply) job.reply(result);
}

// The checks run in order: the gate exists, is writable, was accepted by the driver, its payload
// parses, it encodes within min and max, and the port is open. Each word is then written and read
// back. The snapshot changes only when the PLC holds exactly what was written.
void StationWorker::Write(const WriteJob& job) {
  const int index = GateIndex(job.gate);
  if (index < 0) return RefuseWrite(job, "no gate '" + job.gate + "' on station " + station_.name);
  const GateConfig& config = station_.gates[static_cast<std::size_t>(index)];
  GateRuntime& gate = gates_[static_cast<std::size_t>(index)];
  if (!config.writable) return RefuseWrite(job, "gate '" + job.gate + "' is read-only");
  if (!gate.accepted) return RefuseWrite(job, "the driver refuses the gate's address");
  WriteRequest request;
  std::string error;
  if (!ParseWritePayload(job.message.payload, request, error)) return RefuseWrite(job, error);
  std::vector<std::uint16_t> words;
  if (!Encode(config.format, request, config.min, config.max, words, error)) return RefuseWrite(job, error);
  if (!portOpen_) return RefuseWrite(job, "the station's port is closed (the PLC does not answer)");

  // A bit gate is written with its bit index, and a word gate with -1.
  const int bit = config.format.bit ? config.address.bit : -1;
  std::int32_t rc = OXA_DONE;
  for (std::size_t i = 0; i < words.size() && rc == OXA_DONE; ++i) {
    rc = driver_.WriteSingle(config.address.db, config.address.word + static_cast<int>(i), bit, words[i]);
    TakeDriverLines();
  }
  if (rc != OXA_DONE) return RefuseWrite(job, "the PLC did not take the write");
  std::vector<std::uint16_t> back(words.size(), 0);
  rc = driver_.ReadBlock(config.address.db, config.address.word, back);
  TakeDriverLines();
  if (rc != OXA_DONE) return RefuseWrite(job, "written, but the read-back failed");
  // For a bit gate only its bit is compared, with the encoded 0 or 1.
  const bool same = config.format.bit ? ((back[0] >> bit) & 1U) == words[0] : back == words;
  if (!same) return RefuseWrite(job, "written, but the PLC holds another value");
  GateValue value;
  if (Decode(config.format, config.address.bit, back, value, error)) {
    gate.snapshot.value = value;
    gate.snapshot.raw = config.format.bit ? words[0] : RawOf(back);
    gate.snapshot.hasValue = true;
    gate.snapshot.quality = Quality::kGood;
    gate.snapshot.readAt = WallClock::now();
  }
  ++snapshot_.counters.writes;
  Log(Priority::kInfo, "station " + station_.name + ": gate '" + job.gate + "' written: " + job.message.payload);
  const std::string result = WriteResultPayload(true, &gate.snapshot, {});
  mqtt_->Publish(topics_.Result(station_.name, job.gate), result, false, &job.message);
  Share();
  if (job.reply) job.reply(result);
  // Publishes the new value right away, as far as ShouldPublish allows, rather than on the next
  // pass.
  PublishDue(false);
}

// At a session start, every polled gate not yet sent in that session goes out. Otherwise
// ShouldPublish decides. A gate's Published record is set only when Publish reports success, so a
// failed send is tried again on a later pass.
void StationWorker::PublishDue(bool sessionStart) {
  const Clock::time_point now = Clock::now();
  // Read before publishing: should the session change in between, the gate is
  // said once more in the new one rather than not at all.
  const std::uint64_t session = mqtt_->Session();
  for (std::size_t i = 0; i < gates_.size(); ++i) {
    GateRuntime& gate = gates_[i];
    // Nothing is said of a gate before its first read was tried.
    if (!gate.polled) continue;
    // A new session gets every value once; one already sent in it (a round
    // can run between the connect and this call) is not sent twice.
    const bool sentInThisSession = gate.published.any && gate.published.session == session;
    if (!(sessionStart && !sentInThisSession) &&
        !ShouldPublish(gate.published, gate.snapshot, station_.gates[i].deadband, config_.broker.refreshSeconds, now)) {
      continue;
    }
    if (mqtt_->Publish(topics_.Gate(station_.name, gate.snapshot.name), GatePayload(gate.snapshot), true)) {
      gate.published = Published{true, gate.snapshot, now, session};
    }
  }
}

void StationWorker::PublishStatus() {
  // Until the first round the session's birth message ("online") stands.
  if (snapshot_.state == StationState::kStarting) return;
  mqtt_->Publish(topics_.StationStatus(station_.name), StationStateName(snapshot_.state), true);
}

void StationWorker::PublishMetrics() {
  mqtt_->Publish(topics_.StationMetrics(station_.name), MetricsPayload(snapshot_.counters, wireMsPerSecond_), true);
}

void StationWorker::PublishDiscovery() {
  for (const auto& gate : station_.gates) {
    const Discovery discovery = DiscoveryOf(config_, station_, gate);
    mqtt_->Publish(discovery.topic, discovery.payload, true);
  }
}

// Rebuilds the snapshot's gate list in configuration order before handing it to GatewayState.
void StationWorker::Share() {
  snapshot_.gates.clear();
  for (const auto& gate : gates_) snapshot_.gates.push_back(gate.snapshot);
  state_.Update(snapshot_);
}

}  // namespace oxak7::gateway
