// Gates as the command line names them: the driver's address texts and the
// gate type a host declares for one.
#pragma once

#include <cstdint>
#include <string>

namespace oxak7::cli {

// Gate types a host hands to SingleAddressParser: an analog 16-bit gate for
// a whole word, a digital gate for a bit.
inline constexpr int32_t kWordGateType = 0;
inline constexpr int32_t kBitGateType = 6;

// Whether the text names a bit: its positions 6 and 7, after filling a short
// text with blanks, are not both blanks. The driver decides the same way; the
// host needs to know beforehand which gate type to declare.
bool NamesBit(const std::string& addressText);

struct Gate {
  std::string text;
  int32_t dbNumber = 0;
  int32_t wordAddress = 0;
  int32_t bitNumber = -1;  // -1 whole word
};

}  // namespace oxak7::cli
