/*
 * Brings up the driver and one station for the command-line commands. Open loads the driver
 * library, takes the port (or starts the built-in simulator line when none is given), resolves the
 * name the driver should get, builds the start parameters and cold-starts the station. ReopenPort
 * relies on the port name, driver name and line that Open stored, so it belongs after an Open that
 * opened a port. Failures go to stderr through Complain and come back as exit codes.
 */
#include "station.h"

#include <cstdio>

#include "exit_codes.h"
#include "oxak7/hostkit/port_diagnosis.h"
#include "oxak7/hostkit/port_name.h"

namespace oxak7::cli {

void Complain(const std::string& message) {
  // Flushing stdout first keeps earlier normal output ahead of the complaint when both streams end
  // up in the same place.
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
  // Commands that need only the driver's info stop here with kExitDone, and portName_ stays empty.
  if (!openPort) return kExitDone;

  portName_ = options_.line.port;
  // With no port, StartBuiltInLine writes the built-in line's port into portName_, and the note
  // about it goes to stderr.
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

  const hostkit::DriverPortName resolved = hostkit::ResolveDriverPortName(portName_);
  if (!resolved.ok()) {
    // Only a missing device counts as a port that could not be opened; any other problem with the
    // name is a usage error.
    Complain(resolved.problem == hostkit::PortNameProblem::kNoDevice
                 ? "cannot open port " + portName_ + ": " + resolved.error
                 : resolved.error);
    return resolved.problem == hostkit::PortNameProblem::kNoDevice ? kExitPortNotOpened : kExitUsage;
  }
  driverPortName_ = resolved.name;
  if (driverPortName_ != portName_) Complain("port " + portName_ + " is " + driverPortName_ + " for the driver");

  StartParams params{};
  if (!MakeStartParams(options_.line, info_, driverPortName_, params, error)) {
    Complain(error);
    return kExitUsage;
  }
  // line_ is stored before the start is tried, so ReopenPort uses the same line settings for the
  // driver and the diagnosis.
  line_ = params.line;
  if (driver_.ColdStart(params, options_.line.station) != OXA_DONE) {
    // The cause as seen from here first, then the driver's own line.
    const std::string cause = hostkit::DiagnosePort(portName_, params.line);
    Complain("cannot open port " + portName_ + " (" + DescribeLine(params.line) + ")" +
             (cause.empty() ? "" : ": " + cause) + driver_.Reason());
    return kExitPortNotOpened;
  }
  return kExitDone;
}

Station::Reopen Station::ReopenPort() {
  Reopen reopen;
  const hostkit::DriverPortName resolved = hostkit::ResolveDriverPortName(portName_);
  if (!resolved.ok()) {
    reopen.cause = resolved.error;
    return reopen;
  }
  // An unchanged kernel name only needs the port opened again; a new one goes to the driver with
  // the stored line.
  if (resolved.name == driverPortName_) {
    reopen.result = driver_.ReOpenCom();
  } else {
    // The driver takes the new name over whether or not it opens.
    reopen.renamed = "port " + portName_ + " is now " + resolved.name + " for the driver (was " + driverPortName_ + ")";
    driverPortName_ = resolved.name;
    reopen.result = driver_.ChangePort(driverPortName_, line_);
  }
  // The diagnosis uses the port as given, not the driver's name, as Open does.
  if (reopen.result != OXA_DONE) reopen.cause = hostkit::DiagnosePort(portName_, line_);
  return reopen;
}

}  // namespace oxak7::cli
