// What the live web page is sent: the gateway's stations and gates as JSON,
// with each value in its gate's S5 notation and the station's state as an
// operator reads it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gateway_state.h"

namespace oxak7::gateway {

// "polling" (the PLC answers), "stale" (a read failed and the gates keep
// their last values), "reconnecting" (the port is being reopened), and
// "starting" or "offline" around those.
const char* PageStationState(const StationSnapshot& station);

// The value in the gate's S5 notation ("1A2B" for KH, "12.2" for KT, "1" or
// "0" for a bit); empty before the first read.
std::string GateText(const GateConfig& config, const GateSnapshot& gate);

// What does not change while the gateway runs: stations, gates and their
// formats, units, limits, whether the page may write, the trend's span.
nlohmann::json PageLayout(const GatewayConfig& config, bool chartAvailable);

// One station as it is now; `now` gives each value's age.
nlohmann::json PageStation(const StationConfig& config, const StationSnapshot& station, WallClock::time_point now);

}  // namespace oxak7::gateway
