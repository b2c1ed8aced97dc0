// The port as the system sees it, apart from the driver: what device a port
// name is and the USB-serial adapter's latency timer, which decides how fast
// the PLC's short replies arrive. Why a port cannot be opened is the host
// kit's DiagnosePort.
#pragma once

#include <string>
#include <vector>

namespace oxak7::cli {

// Lines that say what the port is: the device, its kernel driver, the
// adapter's latency timer where it has one, whether low latency took, and
// how to fix a timer above 2 ms for good. `sysfsRoot` is where the kernel's
// device tree is read ("/sys"; tests give a tree of their own).
std::vector<std::string> DescribePort(const std::string& portName, const std::string& sysfsRoot);

}  // namespace oxak7::cli
