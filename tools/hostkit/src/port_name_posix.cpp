/*
 * Turns a configured port name into one that fits the driver's port-name field of
 * OXA_PORT_NAME_SIZE - 1 characters. A name that fits is kept as given. A longer name is resolved
 * to its device, which then goes by its kernel name when it sits directly in /dev and maps back
 * there, or else by its full resolved path. A name that cannot be resolved is refused with
 * DiagnosePort's explanation where it has one.
 */
#include <filesystem>

#include "oxak7/hostkit/port_diagnosis.h"
#include "oxak7/hostkit/port_name.h"
#include "oxak7/hostkit/records.h"

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

DriverPortName Refused(PortNameProblem problem, std::string error) { return {{}, std::move(error), problem}; }

}  // namespace

DriverPortName ResolveDriverPortName(const std::string& configured) {
  // An empty name is refused with kTooLong as its problem.
  if (configured.empty()) return Refused(PortNameProblem::kTooLong, "an empty port name names no device");
  if (PortNameFits(configured)) return {configured, {}, PortNameProblem::kNone};
  const std::string device = PortDevicePath(configured);
  std::error_code error;
  const fs::path real = fs::canonical(device, error);
  if (error) {
    const std::string cause = DiagnosePort(configured);
    return Refused(PortNameProblem::kNoDevice,
                   cause.empty() ? "no such device: " + device + " (" + error.message() + ")" : cause);
  }
  // A device directly in /dev goes by its kernel name, which the driver
  // looks up in /dev again.
  const std::string kernelName = real.filename().string();
  // Example: /dev/serial/by-id/some-long-name resolving to /dev/ttyUSB0 gives "ttyUSB0". A device
  // at /dev/COM2 fails the round-trip check because "COM2" maps to /dev/ttyS1, so its full path is
  // used instead.
  if (real.parent_path() == "/dev" && PortNameFits(kernelName) && PortDevicePath(kernelName) == real.string()) {
    return {kernelName, {}, PortNameProblem::kNone};
  }
  if (PortNameFits(real.string())) return {real.string(), {}, PortNameProblem::kNone};
  return Refused(PortNameProblem::kTooLong, "port name '" + configured + "' leads to " + real.string() +
                                                ", and no name of that device fits the driver's " +
                                                std::to_string(OXA_PORT_NAME_SIZE - 1) + " characters");
}

}  // namespace oxak7::hostkit
