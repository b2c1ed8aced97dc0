/*
 * Decides whether a gate's new snapshot differs enough from the last one passed on.
 */
#include "gate_change.h"

#include <cmath>

namespace oxak7::gateway {

bool ChangedBeyondDeadband(bool lastHasValue, const GateValue& lastValue, Quality lastQuality, const GateSnapshot& now,
                           double deadband) {
  if (lastQuality != now.quality || lastHasValue != now.hasValue) return true;
  if (!now.hasValue) return false;
  if (now.value.isText || lastValue.isText) return now.value != lastValue;
  const double moved = std::fabs(now.value.number - lastValue.number);
  // With a deadband of 0.5, a move of exactly 0.5 is no change; without a deadband, any move is a
  // change.
  return deadband > 0.0 ? moved > deadband : moved != 0.0;
}

}  // namespace oxak7::gateway
