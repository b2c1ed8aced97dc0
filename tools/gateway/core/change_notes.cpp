/*
 * Notes a change for each gate whose snapshot differs beyond its deadband from the last value
 * noted of it.
 */
#include "change_notes.h"

#include "gate_change.h"

namespace oxak7::gateway {

std::size_t ChangeNotes::Note(const StationSnapshot& snapshot, std::vector<NotedChange>& into) {
  const auto seenAt = WallClock::now();
  std::size_t noted = 0;
  // Bounded by both sizes, so gates beyond the configured count are ignored.
  for (std::size_t i = 0; i < snapshot.gates.size() && i < last_.size(); ++i) {
    const GateSnapshot& gate = snapshot.gates[i];
    if (!gate.hasValue && gate.problem == kNotReadYet) continue;
    Last& last = last_[i];
    // A gate noted for the first time (any false) is always a change.
    if (last.any &&
        !ChangedBeyondDeadband(last.hasValue, last.value, last.quality, gate, station_->gates[i].deadband)) {
      continue;
    }
    last = Last{true, gate.hasValue, gate.value, gate.quality};
    into.push_back(NotedChange{i, gate, snapshot.version, seenAt});
    ++noted;
  }
  return noted;
}

}  // namespace oxak7::gateway
