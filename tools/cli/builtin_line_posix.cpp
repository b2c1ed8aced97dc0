// The built-in line: the PLC simulator on a pseudo-terminal in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "plc_simulator.h"

namespace oxak7::cli {
namespace {

std::unique_ptr<sim::PlcSimulator> g_simulator;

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
  throw std::runtime_error("no free short link name in /tmp");
}

}  // namespace

BuiltInLineResult StartBuiltInLine(const BuiltInLineOptions& options, std::string& portName, std::string& message) {
  sim::SimOptions simOptions;
  try {
    if (!options.imageFile.empty()) simOptions.image = sim::LoadImageFile(options.imageFile);
    for (const auto& rule : options.faultRules) simOptions.faults.push_back(sim::ParseFaultRule(rule));
  } catch (const std::exception& error) {
    message = error.what();
    return BuiltInLineResult::kBadOption;
  }
  simOptions.seed = options.seed;
  if (options.trace) {
    simOptions.trace = [](const std::string& line) {
      std::fprintf(stderr, "sim: %s\n", line.c_str());
      std::fflush(stderr);
    };
  }
  try {
    g_simulator = sim::PlcSimulator::StartOnPty(simOptions);
    if (g_simulator->DevicePath().size() > OXA_PORT_NAME_SIZE - 1) {
      g_simulator.reset();
      g_simulator = sim::PlcSimulator::StartOnPty(std::move(simOptions), ShortLinkName());
    }
  } catch (const std::exception& error) {
    message = std::string("cannot start the built-in simulator: ") + error.what();
    return BuiltInLineResult::kFailed;
  }
  portName = g_simulator->DevicePath();
  message = "built-in PLC simulator on " + portName +
            (options.imageFile.empty() ? " (built-in image)" : " (image " + options.imageFile + ")");
  for (const auto& rule : options.faultRules) message += ", fault " + rule;
  return BuiltInLineResult::kStarted;
}

void StopBuiltInLine() { g_simulator.reset(); }

}  // namespace oxak7::cli
