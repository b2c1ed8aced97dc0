#include "gate.h"

#include <cctype>
#include <cstdlib>

namespace oxak7::cli {

bool NamesBit(const std::string& addressText) {
  std::string padded = addressText;
  if (padded.size() < 9) padded.resize(9, ' ');
  return !(padded[6] == ' ' && padded[7] == ' ');
}

bool ParseWordValue(const std::string& text, std::uint16_t& value) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : (text[0] == '-' ? text.substr(1) : text);
  if (digits.empty() || digits.size() > 6) return false;
  for (const char c : digits) {
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  const long number = std::strtol(text.c_str(), nullptr, hex ? 16 : 10);
  if (number < -32768 || number > 65535) return false;
  value = static_cast<std::uint16_t>(number < 0 ? number + 65536 : number);
  return true;
}

}  // namespace oxak7::cli
