/*
 * Builds the records the driver takes and turns line settings into text. Every record starts
 * zero-initialized, so any field a builder does not set is 0. Port names are copied into fixed
 * fields that always end in a terminator.
 */
#include <cstring>

#include "oxak7/hostkit/records.h"

namespace oxak7::hostkit {

// Copies the driver's reported default line fields into a record whose other fields stay zero.
LineSettings DefaultLine(const DriverInfo& info) {
  LineSettings line{};
  line.baudRate = info.defaultBaudRate;
  line.dataBits = info.defaultDataBits;
  line.stopBits = info.defaultStopBits;
  line.parity = info.defaultParity;
  return line;
}

// Example: 9600 baud, 8 data bits, parity 2 and stopBits 0 give "9600 baud 8E1". A parity of 5 or
// more, or a stopBits of 3 or more, shows as '?'.
std::string LineText(const LineSettings& line) {
  static constexpr char kParityLetters[] = "NOEMS";
  static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
  const char parity = line.parity < 5 ? kParityLetters[line.parity] : '?';
  const char* stop = line.stopBits < 3 ? kStopBits[line.stopBits] : "?";
  return std::to_string(line.baudRate) + " baud " + std::to_string(line.dataBits) + parity + stop;
}

// The field needs a byte for the terminator, so a name fits when it has at most OXA_PORT_NAME_SIZE
// - 1 characters.
bool PortNameFits(const std::string& port) { return port.size() < OXA_PORT_NAME_SIZE; }

void CopyPortName(char (&field)[OXA_PORT_NAME_SIZE], const std::string& port) {
  std::memset(field, 0, sizeof field);
  // A name too long is cut to OXA_PORT_NAME_SIZE - 1 characters, and the zero fill leaves the last
  // byte as the terminator.
  std::memcpy(field, port.data(), PortNameFits(port) ? port.size() : sizeof field - 1);
}

StartParams MakeStartParams(const std::string& port, std::int32_t readTimeout, LineSettings line, bool openPort) {
  StartParams params{};
  CopyPortName(params.portName, port);
  params.openFlag = openPort ? 1 : 0;
  params.readTimeout = readTimeout;
  params.line = line;
  return params;
}

ChangeParams MakeChangeParams(const std::string& port, std::int32_t readTimeout, LineSettings line) {
  ChangeParams params{};
  CopyPortName(params.portName, port);
  params.readTimeout = readTimeout;
  params.line = line;
  return params;
}

GateAddress MakeGateAddress(const char* text, std::int32_t gateType, std::int32_t blockSize) {
  GateAddress address{};
  address.text = text;
  address.gateType = gateType;
  address.blockSize = blockSize;
  return address;
}

GateTransfer MakeTransfer(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t* values,
                          std::int32_t wordCount) {
  GateTransfer transfer{};
  transfer.dbNumber = db;
  transfer.wordAddress = word;
  transfer.bitNumber = bit;
  transfer.wordCount = wordCount;
  transfer.values = values;
  return transfer;
}

}  // namespace oxak7::hostkit
