// The station's line as the command line gives it, and the ColdStart
// parameters made from it.
#pragma once

#include <cstdint>
#include <string>

#include "oxak7/hostkit/records.h"
#include "oxak7/oxak7.h"

namespace oxak7::cli {

struct LineOptions {
  std::string port;          // empty: the built-in simulator
  unsigned baud = 0;         // 0: the driver's default
  unsigned dataBits = 0;     // 0: the driver's default
  std::string parity;        // none|odd|even|mark|space; empty: the driver's default
  std::string stopBits;      // 1|1.5|2; empty: the driver's default
  unsigned timeoutMs = 500;  // read time-out of one read request on the port
  unsigned station = 1;      // names the initialization file, OXAK7<station>.INT
};

inline constexpr const char* kParityNames[] = {"none", "odd", "even", "mark", "space"};
inline constexpr const char* kStopBitsNames[] = {"1", "1.5", "2"};

// The driver reports its default line as baud rate, data bits, then the
// parity code (2, even) and the stop-bits code (0, one stop bit): the line
// every programming port runs, 9600 8E1.
using hostkit::DefaultLine;

// ColdStart's parameters: the port name, open flag 1, the time-out in the
// driver's 10 ms units (rounded up), and the line. False with `error` when a
// value does not fit.
bool MakeStartParams(const LineOptions& options, const DriverInfo& info, const std::string& portName,
                     StartParams& params, std::string& error);

// "9600 baud 8E1" (E, O, N, M, S; stop bits 1, 1.5, 2).
std::string DescribeLine(const LineSettings& line);

// Time-out in ms to the driver's units of 10 ms, rounded up, at least 1.
int32_t TimeoutUnits(unsigned timeoutMs);

}  // namespace oxak7::cli
