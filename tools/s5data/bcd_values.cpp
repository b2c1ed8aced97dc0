#include "bcd_values.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace oxak7::s5data {
namespace {

// The step of each time base as a power of ten of a second (0.01 s to 10 s).
// Times are computed by multiplying or dividing by whole powers of ten, so
// that they come out as exactly as a double holds them (1.23 s, not
// 123 x 0.01 s).
constexpr int kStepPowerOfTen[] = {-2, -1, 0, 1};

double TimesPowerOfTen(double value, int power) {
  static constexpr double kPowers[] = {1.0, 10.0, 100.0};
  return power >= 0 ? value * kPowers[power] : value / kPowers[-power];
}

}  // namespace

Result<int> DecodeBcdCount(std::uint16_t word, std::string_view formatName) {
  int count = 0;
  for (int shift = 8; shift >= 0; shift -= 4) {
    const int digit = (word >> shift) & 0xF;
    if (digit > 9) {
      char text[96];
      std::snprintf(text, sizeof text, "%04X is not a %.*s value: digit %X is not BCD (0 to 9)",
                    static_cast<unsigned>(word), static_cast<int>(formatName.size()), formatName.data(),
                    static_cast<unsigned>(digit));
      return Result<int>::Refused(text);
    }
    count = count * 10 + digit;
  }
  return Result<int>::Done(count);
}

Result<TimerValue> DecodeTimer(std::uint16_t word) {
  const Result<int> count = DecodeBcdCount(word, "KT");
  if (!count.ok()) return Result<TimerValue>::Refused(count.error);
  return Result<TimerValue>::Done(TimerValue{count.value, (word >> 12) & 0x3});
}

std::uint16_t EncodeCounter(int count) {
  return static_cast<std::uint16_t>(((count / 100) << 8) | ((count / 10 % 10) << 4) | (count % 10));
}

std::uint16_t EncodeTimer(const TimerValue& timer) {
  return static_cast<std::uint16_t>((timer.base << 12) | EncodeCounter(timer.count));
}

double TimerSeconds(const TimerValue& timer) { return TimesPowerOfTen(timer.count, kStepPowerOfTen[timer.base]); }

Result<TimerValue> TimerFromSeconds(double seconds) {
  if (seconds >= 0) {
    for (int base = 0; base <= kMaxTimeBase; ++base) {
      const double count = std::round(TimesPowerOfTen(seconds, -kStepPowerOfTen[base]));
      if (count <= kMaxBcdCount) return Result<TimerValue>::Done(TimerValue{static_cast<int>(count), base});
    }
  }
  return Result<TimerValue>::Refused("KT takes 0 to 9990 seconds (a count 0 to 999 of 0.01 s, 0.1 s, 1 s or 10 s)");
}

}  // namespace oxak7::s5data
