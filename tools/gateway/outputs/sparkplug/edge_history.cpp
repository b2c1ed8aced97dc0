// The edge node's store and forward: buffered changes sent as historical
// DDATA after the births, and sends settled once proven.
#include "edge_node.h"

#include <mosquitto.h>

#include <algorithm>

#include "history.h"
#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

// The historical messages the library may hold at a time, and the most
// metrics one of them carries.
constexpr std::size_t kHistoryWindow = 16;
constexpr std::size_t kMostHistoryMetrics = 256;

}  // namespace

// Metrics a message: what 10 ms of the pace allow, so that a fast pace goes
// in fewer, fuller messages.
double EdgeNode::HistoryBatch(double rate) {
  return std::clamp(rate * 0.01, 1.0, static_cast<double>(kMostHistoryMetrics));
}

void EdgeNode::KeepUnproven() {
  if (seams_.buffer == nullptr) return;
  const auto lost = unproven_.TakeLost();
  for (const auto& change : lost) seams_.buffer->Add(kHistorySink, change);
  historyKept_ += lost.size();
  if (!lost.empty()) {
    Log(Priority::kInfo, "sparkplug: " + std::to_string(lost.size()) +
                             " changes sent live but not known to have arrived are kept to be sent again as history");
  }
}

void EdgeNode::SettleProven(const UnprovenSends::Proven& proven) {
  if (seams_.buffer == nullptr) return;
  for (const auto id : proven.keptIds) seams_.buffer->Remove(id);
  historySent_ += proven.keptIds.size();
  seams_.buffer->CountReplayed(proven.keptIds.size());
}

bool EdgeNode::Forwarding() const {
  if (!nodeBorn_) return false;
  return std::any_of(devices_.begin(), devices_.end(),
                     [](const Device& device) { return device.born && !device.historyDone; });
}

void EdgeNode::ForwardHistory() {
  if (seams_.buffer == nullptr || !nodeBorn_) return;
  const auto now = Clock::now();
  const double batch = HistoryBatch(config_.buffer.replayRate);
  pacer_.Allowance(now);
  for (auto& device : devices_) {
    const std::string& name = device.config->name;
    while (device.born && !device.historyDone && pacer_.Left() >= batch && historyInFlight_.size() < kHistoryWindow) {
      const auto most = std::min<std::size_t>(kMostHistoryMetrics, static_cast<std::size_t>(pacer_.Left()));
      auto changes = seams_.buffer->Oldest(kHistorySink, name, device.historyAfter, historyBefore_, most);
      if (changes.empty()) {
        device.historyDone = true;
        if (device.historySent > 0) {
          Log(Priority::kInfo, "sparkplug: " + name + ": " + std::to_string(device.historySent) +
                                   " buffered changes sent as historical DDATA");
        }
        break;
      }
      device.historyAfter = changes.back().id;
      std::vector<std::int64_t> settled;
      for (auto& message : BatchHistory(*device.config, changes, device.bornRead, kMostHistoryMetrics, settled)) {
        Payload data = DeviceData(*device.config, message.metrics, device.aliases, NowMs(), true);
        int messageId = 0;
        if (!Send(topics_.Device("DDATA", name), data, true, &messageId)) return;
        pacer_.Spend(static_cast<double>(message.metrics.size()));
        device.historySent += message.metrics.size();
        historyInFlight_[messageId] = std::move(message.ids);
      }
      for (const auto id : settled) seams_.buffer->Remove(id);
      SettleWritten();
    }
  }
}

void EdgeNode::SettleWritten() {
  // Written to the connection is not yet arrived: they stay in the buffer
  // until the session has outlived them.
  const auto now = Clock::now();
  for (const int messageId : written_) {
    const auto found = historyInFlight_.find(messageId);
    if (found == historyInFlight_.end()) continue;
    unproven_.SentKept(now, found->second);
    historyInFlight_.erase(found);
  }
  written_.clear();
}

}  // namespace oxak7::gateway::sparkplug
