// The S5 32-bit floating-point format (KG) over two words.
//
// First word, high byte: the exponent e, 8-bit two's complement (-128 to 127).
// First word, low byte, and the second word: the mantissa m, 24-bit two's
// complement, binary point after the sign bit. value = m / 2^23 x 2^e.
//
// Encoding normalizes: |m| / 2^23 lies in [0.5, 1), a negative value carries
// the negated mantissa of its magnitude (-1.0 is m = -0x400000, e = 1). The
// mantissa is rounded to nearest (halves away from zero). 0.0 (and -0.0)
// encode as e = -128, m = 0, i.e. 0x8000 0x0000: the smallest exponent, so
// zero sits below every normalized magnitude. Decoding takes any word pair;
// every pair with m = 0 is 0.0.
#pragma once

#include <array>
#include <cstdint>

#include "s5data/result.h"

namespace oxak7::s5data {

using KgWords = std::array<std::uint16_t, 2>;

inline constexpr int kKgMinExponent = -128;
inline constexpr int kKgMaxExponent = 127;
inline constexpr KgWords kKgZero = {0x8000, 0x0000};
// (1 - 2^-23) x 2^127, about 1.701412e+38: m = 0x7FFFFF, e = 127.
double KgLargest();
// 0.5 x 2^-128 = 2^-129, about 1.469368e-39: m = 0x400000, e = -128.
double KgSmallest();

double KgDecode(const KgWords& words);
// Refused for NaN, infinities, and magnitudes that round outside
// KgSmallest() to KgLargest() (other than zero); the error gives the range.
Result<KgWords> KgEncode(double value);

}  // namespace oxak7::s5data
