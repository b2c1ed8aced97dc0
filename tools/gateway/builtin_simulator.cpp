/*
 * Starts a simulator on a pseudo-terminal for each station marked simulator and writes the
 * terminal's path into that station's port, so the station later opens it like a serial port. The
 * vector owns every simulator started; on a failure, those already started stay in it.
 */
#include "builtin_simulator.h"

#include "log.h"
#include "oxak7/oxak7.h"

namespace oxak7::gateway {

bool StartBuiltInSimulators(GatewayConfig& config, std::vector<std::unique_ptr<sim::PlcSimulator>>& simulators,
                            std::string& error) {
  for (auto& station : config.stations) {
    if (!station.simulator) continue;
    try {
      // The length passed is one less than OXA_PORT_NAME_SIZE, so the path fits the driver's port
      // name size.
      auto simulator = sim::PlcSimulator::StartOnPtyForPortName(sim::SimOptions{}, OXA_PORT_NAME_SIZE - 1);
      station.port = simulator->DevicePath();
      simulators.push_back(std::move(simulator));
    } catch (const std::exception& failure) {
      error = "station " + station.name + ": cannot start the built-in simulator: " + failure.what();
      return false;
    }
    Log(Priority::kInfo, "station " + station.name + ": built-in PLC simulator on " + station.port);
  }
  return true;
}

}  // namespace oxak7::gateway
