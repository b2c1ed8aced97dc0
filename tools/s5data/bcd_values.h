// Timer (KT) and counter (KZ) values: three BCD digits in bits 0 to 11,
// for a timer a time base in bits 12 and 13.
#pragma once

#include <cstdint>
#include <string_view>

#include "s5data/result.h"

namespace oxak7::s5data {

inline constexpr int kMaxBcdCount = 999;
inline constexpr int kMaxTimeBase = 3;

struct TimerValue {
  int count = 0;  // 0 to 999
  int base = 0;   // 0 to 3: 0.01 s, 0.1 s, 1 s, 10 s
};

// The count in bits 0 to 11; refused when a digit is not BCD, naming the
// format (`formatName`) and the digit.
Result<int> DecodeBcdCount(std::uint16_t word, std::string_view formatName);
Result<TimerValue> DecodeTimer(std::uint16_t word);

std::uint16_t EncodeCounter(int count);
std::uint16_t EncodeTimer(const TimerValue& timer);

// The timer's time in seconds, and the finest base that holds a time
// (rounded to that base's step); refused outside 0 to 9990 seconds.
double TimerSeconds(const TimerValue& timer);
Result<TimerValue> TimerFromSeconds(double seconds);

}  // namespace oxak7::s5data
