#include "station.h"

#include <cstdio>

#include "exit_codes.h"
#include "port_probe.h"

namespace oxak7::cli {

void Complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "oxak7: %s\n", message.c_str());
  std::fflush(stderr);
}

Station::~Station() {
  driver_.End();
  if (builtInLine_) StopBuiltInLine();
}

int Station::Open(bool openPort) {
  std::string error;
  if (!driver_.Load(options_.library, error)) {
    Complain(error);
    return kExitSetupFailed;
  }
  info_ = driver_.Info();
  if (!openPort) return kExitDone;

  portName_ = options_.line.port;
  if (portName_.empty()) {
    std::string message;
    switch (StartBuiltInLine(options_.simulator, portName_, message)) {
      case BuiltInLineResult::kStarted:
        builtInLine_ = true;
        Complain("no --port given: " + message);
        break;
      case BuiltInLineResult::kBadOption:
      case BuiltInLineResult::kNotBuiltIn: Complain(message); return kExitUsage;
      case BuiltInLineResult::kFailed: Complain(message); return kExitSetupFailed;
    }
  }

  StartParams params{};
  if (!MakeStartParams(options_.line, info_, portName_, params, error)) {
    Complain(error);
    return kExitUsage;
  }
  line_ = params.line;
  if (driver_.ColdStart(params, options_.line.station) != OXA_DONE) {
    // The cause as seen from here first, then the driver's own line.
    const std::string cause = DiagnoseOpenFailure(portName_, params.line);
    Complain("cannot open port " + portName_ + " (" + DescribeLine(params.line) + ")" +
             (cause.empty() ? "" : ": " + cause) + driver_.Reason());
    return kExitPortNotOpened;
  }
  return kExitDone;
}

}  // namespace oxak7::cli
