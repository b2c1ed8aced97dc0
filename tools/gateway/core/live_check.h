// `oxak7-gateway --check --live`: each station's port opened, one round of
// every poll group read at once, and for each gate its value (for people)
// or why it cannot be read: the DB is not in the PLC, the gate lies past the
// end of its block, the PLC does not answer, the port cannot be opened.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "oxak7/hostkit/hostkit.h"

namespace oxak7::gateway {

struct LiveGate {
  std::string name;
  std::string address;  // as configured
  std::string format;
  bool read = false;
  std::string text;  // the value for people, or why it was not read
};

struct LiveStation {
  std::string name;
  std::string port;
  std::string condition;  // the station's condition after the round
  std::vector<LiveGate> gates;
};

// Opens the station's port through `driver` and reads one round of every
// poll group; the port stays open (the caller ends the driver).
LiveStation ReadEveryGateOnce(const GatewayConfig& config, const StationConfig& station, hostkit::Station& driver);

// The report as printed; `unread` gets the number of gates not read.
std::string DescribeLive(const std::vector<LiveStation>& stations, int& unread);

}  // namespace oxak7::gateway
