// The port seen from Windows: the latency timer is a setting of the
// adapter's driver.
#include "port_probe.h"

namespace oxak7::cli {

std::vector<std::string> DescribePort(const std::string& portName, const std::string&) {
  return {
      "port:            " + portName,
      "latency timer:   a setting of the adapter's driver: Device Manager, Ports (COM & LPT), the adapter,",
      "                 Port Settings, Advanced, Latency Timer (msec): set it to 1",
  };
}

}  // namespace oxak7::cli
