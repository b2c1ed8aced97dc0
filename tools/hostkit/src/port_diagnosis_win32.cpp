// The port seen from Windows: CreateFileA's own error says most of it.
#include <windows.h>

#include "oxak7/hostkit/port_diagnosis.h"

namespace oxak7::hostkit {

// Example: "COM3" gives \\.\COM3. This device-namespace form also reaches COM10 and above.
std::string PortDevicePath(const std::string& portName) { return "\\\\.\\" + portName; }

std::string DiagnosePort(const std::string& portName, const LineSettings&) {
  const std::string path = PortDevicePath(portName);
  // The share mode is 0, so the open fails with ERROR_ACCESS_DENIED while another handle holds the
  // port.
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
    // Any other error gives an empty result, the same as a port that opened.
    default: return {};
  }
}

}  // namespace oxak7::hostkit
