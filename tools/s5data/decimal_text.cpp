// Numbers as people read them: a fixed count of significant digits, laid out
// without an exponent in the everyday range, trailing zeros dropped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "number_text.h"
#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace oxak7::s5data {
namespace {

// d1.d2d3... x 10^exponent, digits without leading or trailing zeros.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The value's digits as to_chars writes them in scientific form with
// `digits` significant digits (correctly rounded), or cut after `digits`
// digits of a 17-digit form when `towardZero`.
Decimal Split(double value, int digits, bool towardZero) {
  char text[64];
  const int precision = towardZero ? 16 : digits - 1;
  const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision).ptr;
  Decimal decimal;
  const char* p = text;
  if (*p == '-') {
    decimal.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') decimal.digits += *p;
  }
  // to_chars writes no NUL: the exponent ends at `end`.
  const char* exponent = p + 1;
  if (exponent < end && *exponent == '+') ++exponent;
  std::from_chars(exponent, end, decimal.exponent);
  if (decimal.digits.size() > static_cast<std::size_t>(digits)) decimal.digits.resize(static_cast<std::size_t>(digits));
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

// Built by appending only: `"." + std::string` trips MinGW GCC 12's
// -Wrestrict at -O3 (a false alarm inside std::string).
std::string Layout(const Decimal& decimal) {
  std::string text;
  if (decimal.negative) text += '-';
  const std::string& digits = decimal.digits;
  const int exponent = decimal.exponent;
  if (exponent >= kPositionalFromExponent && exponent < kPositionalBelowExponent) {
    if (exponent < 0) {
      text += "0.";
      text.append(static_cast<std::size_t>(-exponent - 1), '0');
      text += digits;
      return text;
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    text.append(digits, 0, whole);
    if (digits.size() <= whole) {
      text.append(whole - digits.size(), '0');
    } else {
      text += '.';
      text.append(digits, whole);
    }
    return text;
  }
  text += digits.front();
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1);
  }
  const int magnitude = std::abs(exponent);
  text += exponent < 0 ? "e-" : "e+";
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text;
}

std::string Shown(double value, int digits, bool towardZero) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";  // -0 too
  return Layout(Split(value, digits, towardZero));
}

bool ReadsAsKgWords(const std::string& text, const KgWords& words) {
  double back = 0;
  if (!ParseDouble(text, back)) return false;
  const Result<KgWords> encoded = KgEncode(back);
  return encoded.ok() && encoded.value == words;
}

}  // namespace

std::string DecimalText(double value, int significantDigits) {
  return Shown(value, std::clamp(significantDigits, 1, 17), false);
}

std::string KgValueText(double value) {
  const Result<KgWords> words = KgEncode(value);
  if (!words.ok()) return DecimalText(value, kKgShownDigits);
  for (int digits = 1; digits <= kKgShownDigits; ++digits) {
    std::string text = DecimalText(value, digits);
    if (ReadsAsKgWords(text, words.value)) return text;
  }
  // The value has more digits than are shown. Rounded, the text could fall
  // outside the range (the largest value rounds up past it): then cut it.
  std::string text = DecimalText(value, kKgShownDigits);
  double back = 0;
  if (ParseDouble(text, back) && KgEncode(back).ok()) return text;
  return Shown(value, kKgShownDigits, true);
}

}  // namespace oxak7::s5data
