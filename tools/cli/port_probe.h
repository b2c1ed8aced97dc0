// The port as the system sees it, apart from the driver: what device a port
// name is, why it cannot be opened, and the USB-serial adapter's latency
// timer, which decides how fast the PLC's short replies arrive.
#pragma once

#include <string>
#include <vector>

#include "oxak7/oxak7.h"

namespace oxak7::cli {

// The cause of a failed open in plain words, with what to do about it:
// no such device, not a serial device, busy (and by which process), no
// permission (and which group to join), a line the device refuses. Empty
// when nothing wrong can be seen from here.
std::string DiagnoseOpenFailure(const std::string& portName, const LineSettings& line);

// Lines that say what the port is: the device, its kernel driver, the
// adapter's latency timer where it has one, whether low latency took, and
// how to fix a timer above 2 ms for good. `sysfsRoot` is where the kernel's
// device tree is read ("/sys"; tests give a tree of their own).
std::vector<std::string> DescribePort(const std::string& portName, const std::string& sysfsRoot);

}  // namespace oxak7::cli
