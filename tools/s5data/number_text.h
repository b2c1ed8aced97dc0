// Numbers in text, read and written without the locale (a host may run under
// any locale; a decimal comma must not sneak in or out).
#pragma once

#include <cstdint>
#include <string_view>

namespace oxak7::s5data {

// Decimal digits with an optional leading '+' or '-', nothing else; at most
// 9 digits, so the result always fits.
bool ParseInteger(std::string_view text, std::int32_t& value);
// 1 to maxDigits digits of the given base (2, 10 or 16, hex in any case).
bool ParseUnsigned(std::string_view text, int base, std::size_t maxDigits, std::uint32_t& value);
// A decimal number as from_chars reads it, with an optional leading '+'.
bool ParseDouble(std::string_view text, double& value);

}  // namespace oxak7::s5data
