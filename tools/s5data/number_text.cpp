/*
 * Reads integers and doubles from text with from_chars, which ignores the locale. Each function
 * returns false without throwing, and takes the text only when all of it is consumed. ParseInteger
 * strips one sign and hands the digits to ParseUnsigned.
 */
#include "number_text.h"

#include <charconv>

namespace oxak7::s5data {
namespace {

std::string_view WithoutPlus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

template <typename T>
bool ReadsWhole(std::string_view text, T& value, int base) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool ParseInteger(std::string_view text, std::int32_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint32_t magnitude = 0;
  // Nine digits cap the magnitude at 999999999, below 2^31, so the negation cannot overflow; "+"
  // or "-" alone leaves no digits and fails.
  if (!ParseUnsigned(digits, 10, 9, magnitude)) return false;
  value = negative ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
  return true;
}

bool ParseUnsigned(std::string_view text, int base, std::size_t maxDigits, std::uint32_t& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  for (const char c : text) {  // from_chars alone would take a leading '-'
    const bool digit = c >= '0' && c <= '9' && c - '0' < base;
    const bool hex = base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!digit && !hex) return false;
  }
  return ReadsWhole(text, value, base);
}

bool ParseDouble(std::string_view text, double& value) {
  // from_chars rejects a leading '+', so one is stripped here; the check below keeps a '-' from
  // following it.
  const std::string_view number = WithoutPlus(text);
  if (number.empty()) return false;
  if (number.size() != text.size() && number.front() == '-') return false;  // "+-1"
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end;
}

}  // namespace oxak7::s5data
