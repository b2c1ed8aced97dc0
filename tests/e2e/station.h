// One station of the host: its workspace and the requests a host makes for
// it, each a call of OxaMain with the record the command takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxak7/oxak7.h"

namespace e2e {

// 9600 baud, 8 data bits, one stop bit (code 0), even parity (code 2).
inline constexpr LineSettings k9600_8E1{9600, 8, 0, 2};

class Station {
 public:
  explicit Station(std::uint32_t number) : number_(number) {}
  // Closes the port if the station still holds it open.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::int32_t Call(std::uint32_t command, void* params);

  std::int32_t ColdStart(const std::string& port, std::int32_t readTimeout = 10, std::int32_t openFlag = 1,
                         LineSettings line = k9600_8E1);
  std::int32_t WarmStart() { return Call(OXA_WARM_START, nullptr); }
  std::int32_t CloseCom();
  std::int32_t ReOpenCom();
  std::int32_t ChangeOxaParams(const std::string& port, std::int32_t readTimeout, LineSettings line);
  std::int32_t EndOxa() { return Call(OXA_END_OXA, nullptr); }

  // Single read of a word (bit -1) or a bit into values[1] of `transfer`.
  std::int32_t SingleRead(GateTransfer& transfer) { return Call(OXA_SINGLE_READ, &transfer); }
  // Single read; `value` receives values[1] only when the read is done.
  std::int32_t ReadWord(int db, int word, int bit, std::uint16_t& value);
  // Block read of words.size() words into `words`.
  std::int32_t ReadBlock(int db, int word, std::vector<std::uint16_t>& words);
  std::int32_t WriteWord(int db, int word, int bit, std::uint16_t value);

 private:
  alignas(8) unsigned char workspace_[OXA_WORKSPACE_SIZE]{};
  std::uint32_t number_;
  bool mayBeOpen_ = false;
};

GateTransfer Transfer(int db, int word, int bit, std::uint16_t* values, int count = 0);

}  // namespace e2e
