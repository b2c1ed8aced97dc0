// The changes of one station's gates, noted as its snapshots come (on the
// station's thread, through the state's observer): every gate that changed
// since the last change noted of it, by the one rule (ChangedBeyondDeadband),
// with the version of the state it was seen in and when. A gate whose first
// read was not yet tried has nothing to note. Each output that passes
// changes on keeps one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config.h"
#include "gateway_state.h"

namespace oxak7::gateway {

struct NotedChange {
  std::size_t gate = 0;  // index in the station's gates
  GateSnapshot snapshot;
  std::uint64_t version = 0;  // of the station's state it was seen in
  WallClock::time_point seenAt{};
};

class ChangeNotes {
 public:
  explicit ChangeNotes(const StationConfig& station) : station_(&station), last_(station.gates.size()) {}

  // The changes `snapshot` holds, appended to `into`; how many.
  std::size_t Note(const StationSnapshot& snapshot, std::vector<NotedChange>& into);

 private:
  struct Last {
    bool any = false;
    bool hasValue = false;
    GateValue value;
    Quality quality = Quality::kBad;
  };
  const StationConfig* station_;
  std::vector<Last> last_;
};

}  // namespace oxak7::gateway
