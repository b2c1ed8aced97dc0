// The one rule of what counts as a gate's change, for every output that
// passes changes on: another quality, a value that came or went, a text
// that differs, or a number that moved beyond the gate's deadband (any
// move without one).
#pragma once

#include "gateway_state.h"

namespace oxak7::gateway {

bool ChangedBeyondDeadband(bool lastHasValue, const GateValue& lastValue, Quality lastQuality, const GateSnapshot& now,
                           double deadband);

}  // namespace oxak7::gateway
