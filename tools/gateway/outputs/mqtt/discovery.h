// Home Assistant's MQTT discovery: one retained record per gate, so that
// every gate appears as an entity of the station's device:
//   bit, read-only         binary_sensor   payload_on "1", payload_off "0"
//   bit, writable          switch          the same, and state_on/state_off
//   KC, read-only          sensor          the two characters
//   KC, writable           text            two characters (\xNN for a byte that is none)
//   a number, read-only    sensor          state_class measurement (not for the bit patterns KH, KM, KY)
//   a number, writable     number          min/max of the gate or its format, a step that fits the value
// A unit (the gate's, "s" for KT) goes with a device class where Home
// Assistant has one for it (duration, temperature, pressure, ...). An
// entity is available while its station is online (the station's
// `_status`) and its gate is good.
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace oxak7::gateway {

struct Discovery {
  std::string topic;
  std::string payload;
  // The record's topics under the other components a gate can have, to be
  // emptied (retained): a gate whose kind changed (made writable, say)
  // leaves no second entity behind.
  std::vector<std::string> formerTopics;
};
Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate);

}  // namespace oxak7::gateway
