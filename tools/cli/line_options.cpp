/*
 * Builds ColdStart's parameters from the line options. It starts from the host kit's parameters
 * with the driver's default line and lets each option given replace its field. The first value
 * that cannot be coded stops the build with an error. Parity and stop-bits names become the driver
 * codes by their place in the name tables.
 */
#include "line_options.h"

#include <iterator>

namespace oxak7::cli {
namespace {

// The position in the names table is the driver's code, so "even" gives 2. A name not in the table
// gives -1.
int IndexOf(const std::string& name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

}  // namespace

int32_t TimeoutUnits(unsigned timeoutMs) {
  // Rounds up to 10 ms units: 500 gives 50, 5 gives 1, and 0 gives 0, which is then raised to 1.
  const unsigned units = (timeoutMs + 9) / 10;
  return static_cast<int32_t>(units == 0 ? 1 : units);
}

bool MakeStartParams(const LineOptions& options, const DriverInfo& info, const std::string& portName,
                     StartParams& params, std::string& error) {
  params = StartParams{};
  // The name must fit the fixed array with its terminator, so it may have from 1 to the array's
  // size less one characters.
  if (portName.empty() || portName.size() >= sizeof params.portName) {
    error = "port name '" + portName + "' refused: a port name has 1 to at most " +
            std::to_string(sizeof params.portName - 1) + " characters";
    return false;
  }
  params = hostkit::MakeStartParams(portName, TimeoutUnits(options.timeoutMs), DefaultLine(info));
  // A zero baud rate keeps the driver's default.
  if (options.baud != 0) {
    if (options.baud > 65535) {
      error = "baud rate " + std::to_string(options.baud) + " does not fit the driver's 16-bit field";
      return false;
    }
    params.line.baudRate = static_cast<uint16_t>(options.baud);
  }
  // A zero data-bits value keeps the driver's default.
  if (options.dataBits != 0) params.line.dataBits = static_cast<uint16_t>(options.dataBits);
  if (!options.parity.empty()) {
    const int code = IndexOf(options.parity, kParityNames, static_cast<int>(std::size(kParityNames)));
    if (code < 0) {
      error = "unknown parity '" + options.parity + "'";
      return false;
    }
    params.line.parity = static_cast<uint16_t>(code);
  }
  if (!options.stopBits.empty()) {
    const int code = IndexOf(options.stopBits, kStopBitsNames, static_cast<int>(std::size(kStopBitsNames)));
    if (code < 0) {
      error = "unknown stop bits '" + options.stopBits + "'";
      return false;
    }
    params.line.stopBits = static_cast<uint16_t>(code);
  }
  return true;
}

std::string DescribeLine(const LineSettings& line) { return hostkit::LineText(line); }

}  // namespace oxak7::cli
