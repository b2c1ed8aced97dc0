#include "value_text.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "s5data/format.h"

namespace oxak7::gateway {

std::string NumberForPeople(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char text[64];
  const double magnitude = std::fabs(value);
  if (value == 0.0) return "0";
  if (magnitude >= 1e-4 && magnitude < 1e7) {
    // 7 significant digits as fixed decimals, trailing zeros dropped.
    const int integerDigits = magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 0;
    int decimals = 7 - integerDigits;
    if (magnitude < 1) decimals = 7 - static_cast<int>(std::floor(std::log10(magnitude))) - 1;
    std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals, value);
    std::string fixed = text;
    if (fixed.find('.') != std::string::npos) {
      while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
      if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
    }
    // Rounding may carry to 1e7: say it with an exponent like the rest.
    if (std::fabs(std::strtod(fixed.c_str(), nullptr)) < 1e7) return fixed == "-0" ? "0" : fixed;
  }
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

nlohmann::json ValueForMachines(const GateConfig& gate, const GateSnapshot& snapshot) {
  if (!snapshot.hasValue) return nullptr;
  if (snapshot.value.isText) return snapshot.value.text;
  if (gate.format.IntegerValue()) return static_cast<std::int64_t>(std::llround(snapshot.value.number));
  return snapshot.value.number;
}

std::string UnitOf(const GateConfig& gate) {
  if (!gate.unit.empty()) return gate.unit;
  if (!gate.format.bit && gate.format.format == s5data::Format::KT && !gate.format.Scaled()) return "s";
  return {};
}

std::string ValueForPeople(const GateConfig& gate, const GateSnapshot& snapshot) {
  if (!snapshot.hasValue) return {};
  if (snapshot.value.isText) return snapshot.value.text;
  const std::string unit = UnitOf(gate);
  return NumberForPeople(snapshot.value.number) + (unit.empty() ? "" : " " + unit);
}

std::string S5Notation(const GateConfig& gate, const GateSnapshot& snapshot) {
  if (!snapshot.hasValue || gate.format.bit) return {};
  const std::vector<std::uint16_t> words = WordsOf(snapshot.raw, gate.format.Words());
  const auto text = s5data::WordsToText(gate.format.format, std::span<const std::uint16_t>(words));
  return text.ok() ? text.value : "?";
}

}  // namespace oxak7::gateway
