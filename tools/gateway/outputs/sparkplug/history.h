// Store and forward: the changes kept in the buffer while no host could take
// them, grouped into the historical DDATA messages that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffer_store.h"
#include "config.h"
#include "payloads.h"

namespace oxak7::gateway::sparkplug {

// The buffer's sink of the edge node's changes.
inline constexpr char kHistorySink[] = "sparkplug";

struct HistoricalBatch {
  std::vector<MetricChange> metrics;
  std::vector<std::int64_t> ids;  // the buffer's, to remove once the message is out
};

// `changes` (of one station, oldest first) as messages in their order: a
// gate at most once in a message, so that a host never has to order two
// values of one metric within it, and at most `mostMetrics` metrics; the
// quality goes with a value that is not good. `bornRead` is, per gate, when the value its DBIRTH
// carried was read: a change of that very reading is that value, said
// already. Those, and changes of a gate the configuration no longer has, go
// to `settled` instead.
std::vector<HistoricalBatch> BatchHistory(const StationConfig& station, const std::vector<BufferedChange>& changes,
                                          const std::vector<WallClock::time_point>& bornRead, std::size_t mostMetrics,
                                          std::vector<std::int64_t>& settled);

}  // namespace oxak7::gateway::sparkplug
