#include "builtin_simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "log.h"

namespace oxak7::gateway {
namespace {

constexpr std::size_t kPortNameLength = 11;

// A port name holds at most 11 characters; /dev/pts/N fits for N < 1000,
// otherwise a short link in /tmp reaches the pseudo-terminal.
std::string ShortLinkName() {
  std::random_device random;
  for (int tries = 0; tries < 32; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "/tmp/ox%04x", static_cast<unsigned>(random() & 0xFFFF));
    struct stat status;
    if (lstat(name, &status) != 0) return name;
  }
  return {};
}

}  // namespace

bool StartBuiltInSimulators(GatewayConfig& config, std::vector<std::unique_ptr<sim::PlcSimulator>>& simulators,
                            std::string& error) {
  for (auto& station : config.stations) {
    if (!station.simulator) continue;
    try {
      auto simulator = sim::PlcSimulator::StartOnPty(sim::SimOptions{});
      if (simulator->DevicePath().size() > kPortNameLength) {
        simulator.reset();
        simulator = sim::PlcSimulator::StartOnPty(sim::SimOptions{}, ShortLinkName());
      }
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
