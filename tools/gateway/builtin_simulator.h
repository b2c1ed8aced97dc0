// Stations marked `simulator = true`: the simulator's built-in PLC image on
// a pseudo-terminal in this process, so the gateway runs with nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "plc_simulator.h"

namespace oxak7::gateway {

// Starts one simulator for each such station and sets its port. False with
// `error` when one cannot start.
bool StartBuiltInSimulators(GatewayConfig& config, std::vector<std::unique_ptr<sim::PlcSimulator>>& simulators,
                            std::string& error);

}  // namespace oxak7::gateway
