/*
 * Turns each host request of one station into a call of CallOxaMain that carries the station's
 * workspace, its number, a command code and that command's parameter record. ColdStart and
 * ChangeOxaParams fill their records with a zero-padded port name, and the word helpers build a
 * GateTransfer through Transfer. mayBeOpen_ is set before any call that may open the port and is
 * cleared only when CloseCom returns OXA_DONE, so the destructor closes a port that a start or a
 * reopen may have left open.
 */
#include "station.h"

#include <cstring>

#include "host_library.h"

namespace e2e {

namespace {

void CopyPortName(char (&field)[OXA_PORT_NAME_SIZE], const std::string& port) {
  // Zeroing first and copying at most size minus one bytes keeps the field terminated; a longer
  // port name is cut to OXA_PORT_NAME_SIZE - 1 characters.
  std::memset(field, 0, sizeof field);
  std::strncpy(field, port.c_str(), sizeof field - 1);
}

}  // namespace

GateTransfer Transfer(int db, int word, int bit, std::uint16_t* values, int count) {
  GateTransfer transfer{};
  transfer.dbNumber = db;
  transfer.wordAddress = word;
  transfer.bitNumber = bit;
  transfer.wordCount = count;
  transfer.values = values;
  return transfer;
}

Station::~Station() {
  if (mayBeOpen_) CloseCom();
}

std::int32_t Station::Call(std::uint32_t command, void* params) {
  OxaRequest request{workspace_, command, number_, 0, params};
  return CallOxaMain(request);
}

std::int32_t Station::ColdStart(const std::string& port, std::int32_t readTimeout, std::int32_t openFlag,
                                LineSettings line) {
  StartParams params{};
  CopyPortName(params.portName, port);
  params.openFlag = openFlag;
  params.readTimeout = readTimeout;
  params.line = line;
  // Set before the call, so even a start that fails leaves the destructor trying to close.
  mayBeOpen_ = true;
  return Call(OXA_COLD_START, &params);
}

std::int32_t Station::CloseCom() {
  const std::int32_t result = Call(OXA_CLOSE_COM, nullptr);
  if (result == OXA_DONE) mayBeOpen_ = false;
  return result;
}

std::int32_t Station::ReOpenCom() {
  mayBeOpen_ = true;
  return Call(OXA_REOPEN_COM, nullptr);
}

std::int32_t Station::ChangeOxaParams(const std::string& port, std::int32_t readTimeout, LineSettings line) {
  ChangeParams params{};
  CopyPortName(params.portName, port);
  params.readTimeout = readTimeout;
  params.line = line;
  mayBeOpen_ = true;
  return Call(OXA_CHANGE_OXA_PARAMS, &params);
}

std::int32_t Station::ReadWord(int db, int word, int bit, std::uint16_t& value) {
  // The single read delivers into values[1], and Transfer's default count of 0 is passed along;
  // value stays untouched unless the read returns OXA_DONE.
  std::uint16_t values[2] = {0, 0};
  GateTransfer transfer = Transfer(db, word, bit, values);
  const std::int32_t result = SingleRead(transfer);
  if (result == OXA_DONE) value = values[1];
  return result;
}

std::int32_t Station::ReadBlock(int db, int word, std::vector<std::uint16_t>& words) {
  // Bit -1 marks a read of whole words; the caller sizes words beforehand, and that size is the
  // count asked for.
  GateTransfer transfer = Transfer(db, word, -1, words.data(), static_cast<int>(words.size()));
  return Call(OXA_BLOCK_READ, &transfer);
}

std::int32_t Station::WriteWord(int db, int word, int bit, std::uint16_t value) {
  // The value goes into values[1], the same slot a single read fills.
  std::uint16_t values[2] = {0, value};
  GateTransfer transfer = Transfer(db, word, bit, values);
  return Call(OXA_SINGLE_WRITE, &transfer);
}

}  // namespace e2e
