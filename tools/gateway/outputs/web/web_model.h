// What the live web page is sent: the gateway's stations and gates as JSON,
// each value as people read it (the same value MQTT carries, with its unit)
// and in its gate's S5 notation, and the station's condition.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gateway_state.h"

namespace oxak7::gateway {

// What does not change while the gateway runs: stations, gates and their
// formats, units, limits, whether the page may write, the trend's span.
nlohmann::json PageLayout(const GatewayConfig& config, bool chartAvailable);

// One station as it is now; `now` gives each value's age.
nlohmann::json PageStation(const StationConfig& config, const StationSnapshot& station, WallClock::time_point now);

// The gateway's other parts (the buffer, the Modbus server, ...): each with
// its condition and its figures in the order the part gives them.
nlohmann::json PageParts(const std::vector<PartReport>& parts);

}  // namespace oxak7::gateway
