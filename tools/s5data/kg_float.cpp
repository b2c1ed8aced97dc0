/*
 * Converts between doubles and the two-word KG layout. KgDecode splits off the signed exponent
 * byte and the 24-bit signed mantissa, then scales with ldexp. KgEncode normalizes with frexp,
 * rounds the mantissa to 23 fraction bits and packs both fields back. Refusals carry RangeRule's
 * text, which shows the limits in six-digit scientific form.
 */
#include "s5data/kg_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace oxak7::s5data {
namespace {

constexpr int kMantissaBits = 23;  // after the sign bit
constexpr std::int32_t kMantissaLimit = std::int32_t{1} << kMantissaBits;

std::string Shown(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6).ptr;
  return std::string(text, end);
}

std::string RangeRule() {
  return "KG takes 0 and magnitudes from " + Shown(KgSmallest()) + " to " + Shown(KgLargest());
}

}  // namespace

double KgLargest() { return std::ldexp(static_cast<double>(kMantissaLimit - 1), kKgMaxExponent - kMantissaBits); }

double KgSmallest() { return std::ldexp(0.5, kKgMinExponent); }

double KgDecode(const KgWords& words) {
  int exponent = words[0] >> 8;  // 8-bit two's complement
  if (exponent >= 0x80) exponent -= 0x100;
  std::int32_t mantissa = (static_cast<std::int32_t>(words[0] & 0xFF) << 16) | words[1];
  // Sign-extends the 24-bit field: 0xC00000 becomes -0x400000, which with exponent 1 decodes to
  // -1.0.
  if (mantissa >= kMantissaLimit) mantissa -= 2 * kMantissaLimit;  // sign bit of the 24
  return std::ldexp(static_cast<double>(mantissa), exponent - kMantissaBits);
}

Result<KgWords> KgEncode(double value) {
  if (std::isnan(value) || std::isinf(value)) return Result<KgWords>::Refused("not a number: " + RangeRule());
  if (value == 0.0) return Result<KgWords>::Done(kKgZero);
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
  // fraction x 2^23 lies from 2^22 to 2^23; only a fraction just below 1 rounds up to 2^23, which
  // the next step handles.
  auto mantissa = static_cast<std::int32_t>(std::round(std::ldexp(fraction, kMantissaBits)));
  if (mantissa == kMantissaLimit) {  // rounded up to 1.0: back to 0.5, one exponent up
    mantissa /= 2;
    ++exponent;
  }
  // The range checks come after the round-up step, so a value whose mantissa carries it into
  // exponent 128 is refused.
  if (exponent > kKgMaxExponent) return Result<KgWords>::Refused("too large: " + RangeRule());
  if (exponent < kKgMinExponent) return Result<KgWords>::Refused("too small: " + RangeRule());
  if (value < 0) mantissa = -mantissa;
  const auto bits = static_cast<std::uint32_t>(mantissa) & 0xFFFFFFu;
  const auto exponentByte = static_cast<std::uint16_t>(static_cast<std::uint8_t>(exponent));
  return Result<KgWords>::Done(KgWords{static_cast<std::uint16_t>((exponentByte << 8) | (bits >> 16)),
                                       static_cast<std::uint16_t>(bits & 0xFFFF)});
}

}  // namespace oxak7::s5data
