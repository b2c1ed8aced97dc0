// Why a port does not open, seen from the system apart from the driver, for
// every host: the CLI says it when ColdStart fails, the gateway when a
// (re)open fails.
#pragma once

#include <string>

#include "oxak7/hostkit/records.h"
#include "oxak7/oxak7.h"

namespace oxak7::hostkit {

// The device the driver opens for a port name. Linux: "NUL" is /dev/null, a
// name with a '/' is a path as given, "COMn" is /dev/ttyS(n-1), any other
// name lies in /dev. Windows: \\.\NAME.
std::string PortDevicePath(const std::string& portName);

// The cause of a port that does not open, in plain words with what to do:
//   "no such device: /dev/ttyUSB0 does not exist (a USB adapter: is it
//    plugged in? ...)"
//   "not a serial device: /tmp/x is a regular file" (a directory, a
//    character device that is no terminal)
//   "busy: /dev/ttyUSB0 is held by another program: process 1234 (minicom)"
//   "permission denied: /dev/ttyUSB0 belongs to group dialout; join it ..."
//   "the device refuses 12345 baud ..." / "... the line 9600 baud 8E1 ..."
// Empty when nothing wrong can be seen from here. `portName` is the name as
// configured (a long path or link too). It opens the device for a moment
// (and on Linux takes and drops its lock): call it only while the port is
// not open in this process.
std::string DiagnosePort(const std::string& portName, const LineSettings& line = k9600_8E1);

}  // namespace oxak7::hostkit
