/*
 * Runs store and forward on the node's session. Keep and SentLive feed the buffer and the unproven
 * sends. NewSession and StartForwarding set up each session, and Forward sends each born device's
 * buffered changes as historical DDATA, within the pacer's allowance. Ids the library reports
 * written move a batch's buffer ids from historyInFlight_ into the unproven sends through
 * SettleWritten. SettleProven removes them from the buffer once the session has outlived them, and
 * SessionEnded either proves everything or keeps the lost live changes. Without a buffer, Keep,
 * SentLive, Forward and the settling calls return at once, and NewSession marks every device done.
 */
#include "history_forwarder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "history.h"
#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

// The historical messages the library may hold at a time, and the most
// metrics one of them carries.
constexpr std::size_t kHistoryWindow = 16;
// HistoryBatch clamps to these bounds: a pace of 1000/s gives 10 metrics a message, 50/s gives 1,
// and 100000/s gives 256 rather than 1000.
constexpr std::size_t kMostHistoryMetrics = 256;
// Changes sent live and not yet proven wait in memory up to so many; older
// ones go into the buffer, from which a proof removes them again.
constexpr std::size_t kMostUnprovenLive = 50000;

// Metrics a message: what 10 ms of the pace allow, so that a fast pace goes
// in fewer, fuller messages.
double HistoryBatch(double rate) { return std::clamp(rate * 0.01, 1.0, static_cast<double>(kMostHistoryMetrics)); }

}  // namespace

HistoryForwarder::HistoryForwarder(const GatewayConfig& config, BufferStore* buffer, Topics topics, SendMessage send,
                                   Clock::duration loop)
    : config_(config),
      buffer_(buffer),
      topics_(std::move(topics)),
      send_(std::move(send)),
      unproven_(UnseenLossWindow(config.broker.keepAliveSeconds, loop)),
      pacer_(config.buffer.replayRate, 0.02, HistoryBatch(config.buffer.replayRate)) {}

// The one way a change goes into the buffer's history.
std::int64_t HistoryForwarder::AddToBuffer(const BufferedChange& change) { return buffer_->Add(kHistorySink, change); }

void HistoryForwarder::Keep(const BufferedChange& change) {
  if (buffer_ == nullptr) return;
  AddToBuffer(change);
  ++kept_;
}

void HistoryForwarder::SentLive(Clock::time_point at, std::vector<BufferedChange> changes) {
  if (buffer_ == nullptr) return;
  // Past kMostUnprovenLive, the oldest live sends go into the buffer and are tracked by their new
  // buffer id as kept sends, so memory stays bounded. A later proof removes the row again; kept_
  // is not counted for them.
  for (auto& change : changes) unproven_.SentLive(at, std::move(change));
  while (unproven_.LiveCount() > kMostUnprovenLive) {
    auto oldest = unproven_.TakeOldestLive();
    unproven_.SentKept(oldest.at, {AddToBuffer(oldest.change)});
  }
}

void HistoryForwarder::KeepUnproven() {
  if (buffer_ == nullptr) return;
  // Live changes the session did not outlive go to the buffer as history and count in kept_.
  const auto lost = unproven_.TakeLost();
  for (const auto& change : lost) Keep(change);
  if (!lost.empty()) {
    Log(Priority::kInfo, "sparkplug: " + std::to_string(lost.size()) +
                             " changes sent live but not known to have arrived are kept to be sent again as history");
  }
}

void HistoryForwarder::SettleProven() { SettleProven(unproven_.Settle(Clock::now())); }

void HistoryForwarder::SettleProven(const UnprovenSends::Proven& proven) {
  if (buffer_ == nullptr) return;
  // The proof's keptIds are buffer rows, so they are removed and counted as replayed.
  for (const auto id : proven.keptIds) buffer_->Remove(id);
  sent_ += proven.keptIds.size();
  buffer_->CountReplayed(proven.keptIds.size());
}

void HistoryForwarder::NewSession(std::size_t devices) {
  // With no buffer, each device starts done, so Forwarding reports false. In-flight and written
  // ids belonged to the last connection and are cleared.
  progress_.assign(devices, Progress{0, buffer_ == nullptr, 0});
  historyInFlight_.clear();
  written_.clear();
}

void HistoryForwarder::StartForwarding(Clock::time_point now) {
  // The session forwards only ids below the buffer's next id now; changes kept after these first
  // births wait for a later session.
  historyBefore_ = buffer_ != nullptr ? buffer_->NextId() : 0;
  pacer_.Restart(now);
}

bool HistoryForwarder::Forwarding(const std::vector<EdgeDevice>& devices) const {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].born && !progress_[i].done) return true;
  }
  return false;
}

void HistoryForwarder::Forward(const std::vector<EdgeDevice>& devices) {
  if (buffer_ == nullptr) return;
  const auto now = Clock::now();
  const double batch = HistoryBatch(config_.buffer.replayRate);
  pacer_.Allowance(now);
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const EdgeDevice& device = devices[d];
    Progress& progress = progress_[d];
    const std::string& name = device.config->name;
    // Reads on while the device is born and has rows left, while the pacer allows a full batch,
    // and while fewer than 16 historical messages wait on the library.
    while (device.born && !progress.done && pacer_.Left() >= batch && historyInFlight_.size() < kHistoryWindow) {
      // A pacer allowance of 40.7 reads at most 40 changes; anything above 256 reads 256.
      const auto most = std::min<std::size_t>(kMostHistoryMetrics, static_cast<std::size_t>(pacer_.Left()));
      auto changes = buffer_->Oldest(kHistorySink, name, progress.after, historyBefore_, most);
      if (changes.empty()) {
        // Nothing after progress.after below historyBefore_, so this device's history is sent for
        // the session.
        progress.done = true;
        if (progress.sent > 0) {
          Log(Priority::kInfo, "sparkplug: " + name + ": " + std::to_string(progress.sent) +
                                   " buffered changes sent as historical DDATA");
        }
        break;
      }
      // The cursor moves on before sending. After a failed send, NewSession resets it to 0, so the
      // unsent rows are read again next session.
      progress.after = changes.back().id;
      std::vector<std::int64_t> settled;
      for (auto& message : BatchHistory(*device.config, changes, device.bornRead, kMostHistoryMetrics, settled)) {
        Payload data = DeviceData(*device.config, message.metrics, device.aliases, MillisOf(WallClock::now()), true);
        int messageId = 0;
        // A failed send means the session is lost; the settled rows stay and are settled again
        // next time.
        if (!send_(topics_.Device("DDATA", name), data, &messageId)) return;
        pacer_.Spend(static_cast<double>(message.metrics.size()));
        progress.sent += message.metrics.size();
        // The batch's buffer rows stay until this message id is reported written and then proven.
        historyInFlight_[messageId] = std::move(message.ids);
      }
      // These were the value the DBIRTH carried or a gate no longer configured, so nothing else
      // needs them.
      for (const auto id : settled) buffer_->Remove(id);
      SettleWritten();
    }
  }
}

void HistoryForwarder::SettleWritten() {
  // Written to the connection is not yet arrived: they stay in the buffer
  // until the session has outlived them.
  const auto now = Clock::now();
  for (const int messageId : written_) {
    const auto found = historyInFlight_.find(messageId);
    // Ids of live messages, or of historical ones moved already, are not in the map.
    if (found == historyInFlight_.end()) continue;
    unproven_.SentKept(now, found->second);
    historyInFlight_.erase(found);
  }
  written_.clear();
}

void HistoryForwarder::SessionEnded(bool proven) {
  // Written messages become unproven sends first, so that a proven end also removes their rows
  // from the buffer.
  SettleWritten();
  if (proven) {
    SettleProven(unproven_.ProveAll());
  } else {
    KeepUnproven();
  }
}

void HistoryForwarder::DropInFlight() {
  // Only bookkeeping is cleared. The rows of these messages were never removed, so a later session
  // sends them again.
  written_.clear();
  historyInFlight_.clear();
}

}  // namespace oxak7::gateway::sparkplug
