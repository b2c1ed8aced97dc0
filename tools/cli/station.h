// What every command that talks to the PLC shares: the line (a port or the
// built-in simulator), the loaded driver and one started station.
#pragma once

#include <string>

#include "driver_session.h"
#include "line_options.h"
#include "platform.h"

namespace oxak7::cli {

struct CommonOptions {
  std::string library;    // --library; empty: beside the program
  int logLevel = 32;      // driver lines at this level or above go to stderr
  bool timedLog = false;  // --trace: every driver line, with the time of day
  LineOptions line;
  BuiltInLineOptions simulator;
};

class Station {
 public:
  explicit Station(const CommonOptions& options) : options_(options), driver_(options.logLevel, options.timedLog) {}
  ~Station();  // EndOxa, then the simulator stops
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Loads the driver and, when `openPort`, starts the station on its line.
  // Returns an exit code; kExitDone when ready.
  int Open(bool openPort);

  DriverSession& Driver() { return driver_; }
  const DriverInfo& Info() const { return info_; }
  // The port as given (or the built-in line's), and the name the driver got
  // for it (the kernel's name of a long one: "ttyUSB0" for /dev/ttyUSB0).
  const std::string& PortName() const { return portName_; }
  const std::string& DriverPortName() const { return driverPortName_; }
  // Opens the closed port again, looking its name up anew: an adapter
  // plugged in again may have another kernel name (ttyUSB1), which the
  // driver then gets (ChangeOxaParams).
  struct Reopen {
    int32_t result = OXA_FAILED;  // OXA_DONE when the port is open
    std::string cause;            // why not, when that can be seen
    std::string renamed;          // "port ... is now ttyUSB1 for the driver" when the name changed
  };
  Reopen ReopenPort();
  // The line the station was started on.
  const LineSettings& Line() const { return line_; }

 private:
  const CommonOptions& options_;
  DriverSession driver_;
  DriverInfo info_{};
  std::string portName_;
  std::string driverPortName_;
  LineSettings line_{};
  bool builtInLine_ = false;
};

// "oxak7: <message>" on stderr.
void Complain(const std::string& message);

}  // namespace oxak7::cli
