// Home Assistant's MQTT discovery: one retained record per gate, so that
// every gate appears as an entity of the station's device, and the
// station's condition as the entities' availability.
#pragma once

#include <string>

#include "config.h"

namespace oxak7::gateway {

struct Discovery {
  std::string topic;
  std::string payload;
};
Discovery DiscoveryOf(const GatewayConfig& config, const StationConfig& station, const GateConfig& gate);

}  // namespace oxak7::gateway
