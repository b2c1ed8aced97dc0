// The records of the host interface, filled as a host fills them.
#pragma once

#include <cstdint>
#include <string>

#include "oxak7/oxak7.h"

namespace oxak7::hostkit {

// 9600 baud, 8 data bits, even parity (code 2), one stop bit (code 0).
inline constexpr LineSettings k9600_8E1{9600, 8, 0, 2};

// The line GetOxaInfo reports as the driver's default.
LineSettings DefaultLine(const DriverInfo& info);

// "9600 baud 8E1", "19200 baud 7O2", "9600 baud 8N1.5".
std::string LineText(const LineSettings& line);

// True when `port` fits the record's name field (at most 11 characters).
bool PortNameFits(const std::string& port);
// Copies `port` into a name field, NUL-padded; a longer name is cut to fit.
void CopyPortName(char (&field)[OXA_PORT_NAME_SIZE], const std::string& port);

StartParams MakeStartParams(const std::string& port, std::int32_t readTimeout, LineSettings line, bool openPort = true);
ChangeParams MakeChangeParams(const std::string& port, std::int32_t readTimeout, LineSettings line);

// A gate's address check: SingleAddressParser reads `gateType`,
// BlockAddressParser `blockSize`. `text` must outlive the record.
GateAddress MakeGateAddress(const char* text, std::int32_t gateType = 0, std::int32_t blockSize = 0);

// A read or write of a gate; single operations use values[1], a block read
// fills values[0..wordCount-1].
GateTransfer MakeTransfer(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t* values,
                          std::int32_t wordCount = 0);

}  // namespace oxak7::hostkit
