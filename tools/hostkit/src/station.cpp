/*
 * Drives one numbered station of a loaded driver. Each Station owns a zeroed workspace of the size
 * the driver reports and passes it, with its number, in every OxaRequest. Each driver call runs
 * inside a CaptureScope, so the driver's log lines land in the station's log, which is one it owns
 * when none is given. Call also tracks whether the port may be open, so the destructor can close
 * it. The typed methods build parameter records and pass them through Call.
 */
#include "oxak7/hostkit/station.h"

namespace oxak7::hostkit {

// The workspace is rounded up to whole 64-bit words and zeroed. Example: 20 bytes give 3 words, or
// 24 bytes.
Station::Station(const DriverLibrary& driver, std::uint32_t number, LogCapture* log)
    : driver_(driver),
      number_(number),
      workspaceSize_(driver.WorkspaceSize()),
      workspace_(new std::uint64_t[(workspaceSize_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)]()),
      ownLog_(log == nullptr ? std::make_unique<LogCapture>() : nullptr),
      log_(log == nullptr ? ownLog_.get() : log) {}

Station::~Station() {
  // CloseCom is called only when the port may be open and the driver is still loaded.
  if (mayBeOpen_ && driver_.Loaded()) CloseCom();
}

OxaRequest Station::Request(std::uint32_t command, void* params, std::int32_t host) {
  return OxaRequest{workspace_.get(), command, number_, host, params};
}

std::int32_t Station::Call(std::uint32_t command, void* params, std::int32_t host) {
  OxaRequest request = Request(command, params, host);
  std::int32_t result;
  {
    // The scope ends before the state below is updated, so only the driver's own lines are
    // captured.
    CaptureScope scope(*log_);
    result = driver_.Call(request);
  }
  // Whether the port may be open now, for the destructor; a raw call of a
  // lifecycle command counts as much as the typed one.
  switch (command) {
    case OXA_COLD_START:
      // A cold start without parameters counts as opening the port.
      mayBeOpen_ = params == nullptr || static_cast<const StartParams*>(params)->openFlag != 0;
      break;
    case OXA_REOPEN_COM:
    case OXA_CHANGE_OXA_PARAMS: mayBeOpen_ = true; break;
    case OXA_CLOSE_COM:
      // A close that fails leaves the port counted as possibly open.
      if (result == OXA_DONE) mayBeOpen_ = false;
      break;
    case OXA_END_OXA: mayBeOpen_ = false; break;
    default: break;
  }
  return result;
}

DriverInfo Station::Info() {
  DriverInfo info{};
  Call(OXA_GET_OXA_INFO, &info);
  return info;
}

std::int32_t Station::ColdStart(const StartParams& params) {
  // Call takes a non-const pointer, so the driver is given a copy and the caller's record stays
  // unchanged.
  StartParams copy = params;
  return Call(OXA_COLD_START, &copy);
}

std::int32_t Station::ColdStart(const std::string& port, std::int32_t readTimeout, LineSettings line, bool openPort) {
  return ColdStart(MakeStartParams(port, readTimeout, line, openPort));
}

std::int32_t Station::WarmStart() { return Call(OXA_WARM_START, nullptr); }

std::int32_t Station::CheckSingle(const std::string& text, std::int32_t gateType, GateAddress& address) {
  address = MakeGateAddress(text.c_str(), gateType);
  const std::int32_t result = Call(OXA_SINGLE_ADDRESS_PARSER, &address);
  // The pointer points into the caller's string, so it is cleared before the address is returned.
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
  // The value comes back in the second of the two words. On failure, `value` is left unchanged.
  if (result == OXA_DONE) value = values[1];
  return result;
}

std::int32_t Station::ReadBlock(std::int32_t db, std::int32_t word, std::vector<std::uint16_t>& words) {
  // The caller sizes `words`, and its size is the number of words read. The bit of -1 marks a
  // transfer of whole words.
  GateTransfer transfer = MakeTransfer(db, word, -1, words.data(), static_cast<std::int32_t>(words.size()));
  return Call(OXA_BLOCK_READ, &transfer);
}

std::int32_t Station::WriteSingle(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t value) {
  // The value goes in the second word, as ReadSingle reads it back.
  std::uint16_t values[2] = {0, value};
  GateTransfer transfer = MakeTransfer(db, word, bit, values);
  return Call(OXA_SINGLE_WRITE, &transfer);
}

std::int32_t Station::CloseCom() { return Call(OXA_CLOSE_COM, nullptr); }

std::int32_t Station::ReOpenCom() { return Call(OXA_REOPEN_COM, nullptr); }

std::int32_t Station::ChangeOxaParams(const ChangeParams& params) {
  ChangeParams copy = params;
  return Call(OXA_CHANGE_OXA_PARAMS, &copy);
}

std::int32_t Station::ChangeOxaParams(const std::string& port, std::int32_t readTimeout, LineSettings line) {
  return ChangeOxaParams(MakeChangeParams(port, readTimeout, line));
}

// EndOxa closes the station's port and ends the driver.
std::int32_t Station::EndOxa() { return Call(OXA_END_OXA, nullptr); }

}  // namespace oxak7::hostkit
