#include "oxak7/hostkit/station.h"

namespace oxak7::hostkit {

Station::Station(const DriverLibrary& driver, std::uint32_t number, LogCapture* log)
    : driver_(driver),
      number_(number),
      workspaceSize_(driver.WorkspaceSize()),
      workspace_(new std::uint64_t[(workspaceSize_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)]()),
      ownLog_(log == nullptr ? std::make_unique<LogCapture>() : nullptr),
      log_(log == nullptr ? ownLog_.get() : log) {}

Station::~Station() {
  if (mayBeOpen_ && driver_.Loaded()) CloseCom();
}

std::int32_t Station::Call(std::uint32_t command, void* params, std::int32_t host) {
  OxaRequest request{workspace_.get(), command, number_, host, params};
  CaptureScope scope(*log_);
  return driver_.Call(request);
}

DriverInfo Station::Info() {
  DriverInfo info{};
  Call(OXA_GET_OXA_INFO, &info);
  return info;
}

std::int32_t Station::ColdStart(const StartParams& params) {
  mayBeOpen_ = params.openFlag != 0;
  StartParams copy = params;
  return Call(OXA_COLD_START, &copy);
}

std::int32_t Station::ColdStart(const std::string& port, std::int32_t readTimeout, LineSettings line,
                                bool openPort) {
  return ColdStart(MakeStartParams(port, readTimeout, line, openPort));
}

std::int32_t Station::WarmStart() { return Call(OXA_WARM_START, nullptr); }

std::int32_t Station::CheckSingle(const std::string& text, std::int32_t gateType, GateAddress& address) {
  address = MakeGateAddress(text.c_str(), gateType);
  const std::int32_t result = Call(OXA_SINGLE_ADDRESS_PARSER, &address);
  address.text = nullptr;  // `text` is the caller's
  return result;
}

std::int32_t Station::CheckBlock(const std::string& text, std::int32_t blockSize, GateAddress& address) {
  address = MakeGateAddress(text.c_str(), 0, blockSize);
  const std::int32_t result = Call(OXA_BLOCK_ADDRESS_PARSER, &address);
  address.text = nullptr;
  return result;
}

std::int32_t Station::ReadSingle(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t& value) {
  std::uint16_t values[2] = {0, 0};
  GateTransfer transfer = MakeTransfer(db, word, bit, values);
  const std::int32_t result = Call(OXA_SINGLE_READ, &transfer);
  if (result == OXA_DONE) value = values[1];
  return result;
}

std::int32_t Station::ReadBlock(std::int32_t db, std::int32_t word, std::vector<std::uint16_t>& words) {
  GateTransfer transfer = MakeTransfer(db, word, -1, words.data(), static_cast<std::int32_t>(words.size()));
  return Call(OXA_BLOCK_READ, &transfer);
}

std::int32_t Station::WriteSingle(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t value) {
  std::uint16_t values[2] = {0, value};
  GateTransfer transfer = MakeTransfer(db, word, bit, values);
  return Call(OXA_SINGLE_WRITE, &transfer);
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

std::int32_t Station::ChangeOxaParams(const ChangeParams& params) {
  mayBeOpen_ = true;
  ChangeParams copy = params;
  return Call(OXA_CHANGE_OXA_PARAMS, &copy);
}

std::int32_t Station::ChangeOxaParams(const std::string& port, std::int32_t readTimeout, LineSettings line) {
  return ChangeOxaParams(MakeChangeParams(port, readTimeout, line));
}

std::int32_t Station::EndOxa() {
  // EndOxa closes the station's port and ends the driver.
  const std::int32_t result = Call(OXA_END_OXA, nullptr);
  mayBeOpen_ = false;
  return result;
}

}  // namespace oxak7::hostkit
