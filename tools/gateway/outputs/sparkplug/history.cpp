#include "history.h"

#include <algorithm>

namespace oxak7::gateway::sparkplug {
namespace {

// The buffer keeps reading times in milliseconds. Never an order of times:
// a clock stepped back while changes waited makes them look newer than
// the birth, and they are not.
bool SameReading(WallClock::time_point kept, WallClock::time_point born) {
  using std::chrono::milliseconds;
  return born != WallClock::time_point::max() && std::chrono::duration_cast<milliseconds>(kept.time_since_epoch()) ==
                                                     std::chrono::duration_cast<milliseconds>(born.time_since_epoch());
}

}  // namespace

std::vector<HistoricalBatch> BatchHistory(const StationConfig& station, const std::vector<BufferedChange>& changes,
                                          const std::vector<WallClock::time_point>& bornRead, std::size_t mostMetrics,
                                          std::vector<std::int64_t>& settled) {
  std::vector<HistoricalBatch> batches;
  std::vector<bool> inBatch(station.gates.size(), false);
  for (const BufferedChange& change : changes) {
    const auto found = std::find_if(station.gates.begin(), station.gates.end(),
                                    [&change](const GateConfig& gate) { return gate.name == change.gate; });
    const auto gate = static_cast<std::size_t>(found - station.gates.begin());
    if (found == station.gates.end() || (gate < bornRead.size() && SameReading(change.readAt, bornRead[gate]))) {
      settled.push_back(change.id);
      continue;
    }
    if (batches.empty() || inBatch[gate] || batches.back().metrics.size() >= std::max<std::size_t>(1, mostMetrics)) {
      batches.emplace_back();
      std::fill(inBatch.begin(), inBatch.end(), false);
    }
    inBatch[gate] = true;
    // A historical value stands alone: without the property it is good.
    batches.back().metrics.push_back(MetricChange{gate, SnapshotOf(change), change.quality != Quality::kGood});
    batches.back().ids.push_back(change.id);
  }
  return batches;
}

}  // namespace oxak7::gateway::sparkplug
