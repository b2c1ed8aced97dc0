// The port seen from Windows: CreateFileA's own error says most of it; the
// latency timer is a setting of the adapter's driver.
#include <windows.h>

#include "port_probe.h"

namespace oxak7::cli {

std::string DiagnoseOpenFailure(const std::string& portName, const LineSettings&) {
  const std::string path = "\\\\.\\" + portName;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such device: " + portName + " is not a port of this computer (Device Manager, Ports, lists them)";
    case ERROR_ACCESS_DENIED: return "busy: " + portName + " is held by another program";
    default: return {};
  }
}

std::vector<std::string> DescribePort(const std::string& portName, const std::string&) {
  return {
      "port:            " + portName,
      "latency timer:   a setting of the adapter's driver: Device Manager, Ports (COM & LPT), the adapter,",
      "                 Port Settings, Advanced, Latency Timer (msec): set it to 1",
  };
}

}  // namespace oxak7::cli
