// The name the driver gets for a configured port name. The driver's name
// field holds 11 characters; "/dev/ttyUSB0" has 12 and the stable names of
// USB adapters (/dev/serial/by-id/usb-FTDI_..._A1B2C3-if00-port0) far more.
#pragma once

#include <string>

namespace oxak7::hostkit {

enum class PortNameProblem {
  kNone,
  kNoDevice,  // a long name that leads to no device (an adapter unplugged)
  kTooLong,   // no name of its device fits the driver's 11 characters
};

struct DriverPortName {
  std::string name;   // what StartParams and ChangeParams carry
  std::string error;  // empty when `name` holds; else why there is none
  PortNameProblem problem = PortNameProblem::kNone;
  bool ok() const { return problem == PortNameProblem::kNone; }
};

// A name of at most 11 characters is passed on as it is ("ttyUSB0", "COM1",
// "NUL", "./plc0", "/dev/pts/3", "/dev/ttyS0"): the driver finds its device
// as it always has. A longer name (Linux) is followed through its links to
// the device: a device directly in /dev is given by its kernel name
// ("/dev/ttyUSB0" and every by-id link to it -> "ttyUSB0"), any other by its
// real path when that fits ("/dev/pts/12"); otherwise refused, naming the
// device. Links change when an adapter is plugged in again (it may come
// back as ttyUSB1): resolve the configured name before every open and
// reopen, and give the driver the new name (ChangeOxaParams) when it changed.
DriverPortName ResolveDriverPortName(const std::string& configured);

}  // namespace oxak7::hostkit
