#include "gate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace oxak7::cli {

bool NamesBit(const std::string& addressText) {
  std::string padded = addressText;
  if (padded.size() < 9) padded.resize(9, ' ');
  return !(padded[6] == ' ' && padded[7] == ' ');
}

std::string Describe(const Gate& gate) {
  std::string text = "DB" + std::to_string(gate.dbNumber) + " word " + std::to_string(gate.wordAddress);
  if (gate.bitNumber >= 0) text += " bit " + std::to_string(gate.bitNumber);
  return text;
}

std::string FormatWord(std::uint16_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%5u 0x%04X", static_cast<unsigned>(value), static_cast<unsigned>(value));
  return text;
}

std::string FormatValue(const Gate& gate, std::uint16_t value) {
  return gate.bitNumber >= 0 ? std::to_string(value) : FormatWord(value);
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

bool ParseBitValue(const std::string& text, std::uint16_t& value) {
  if (text != "0" && text != "1") return false;
  value = text == "1" ? 1 : 0;
  return true;
}

}  // namespace oxak7::cli
