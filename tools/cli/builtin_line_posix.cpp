// The built-in line: the PLC simulator on a pseudo-terminal in this process.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "plc_simulator.h"

namespace oxak7::cli {
namespace {

// Holds the running simulator from StartBuiltInLine until StopBuiltInLine; a new start assigns
// over it and so destroys any previous one.
std::unique_ptr<sim::PlcSimulator> g_simulator;

}  // namespace

BuiltInLineResult StartBuiltInLine(const BuiltInLineOptions& options, std::string& portName, std::string& message) {
  sim::SimOptions simOptions;
  // The image and fault rules are parsed before any simulator starts, so a bad option returns
  // kBadOption with nothing running.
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
    g_simulator = sim::PlcSimulator::StartOnPtyForPortName(std::move(simOptions), OXA_PORT_NAME_SIZE - 1);
  } catch (const std::exception& error) {
    message = std::string("cannot start the built-in simulator: ") + error.what();
    return BuiltInLineResult::kFailed;
  }
  portName = g_simulator->DevicePath();
  // With fault rules "a" and "b" and no image file, the message reads "built-in PLC simulator on
  // <path> (built-in image), fault a, fault b".
  message = "built-in PLC simulator on " + portName +
            (options.imageFile.empty() ? " (built-in image)" : " (image " + options.imageFile + ")");
  for (const auto& rule : options.faultRules) message += ", fault " + rule;
  return BuiltInLineResult::kStarted;
}

// reset destroys the simulator and does nothing when none was started.
void StopBuiltInLine() { g_simulator.reset(); }

}  // namespace oxak7::cli
