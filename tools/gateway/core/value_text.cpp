/*
 * Renders a gate's snapshot as JSON for machines, as short text with a unit for people, and as its
 * raw words in S5 notation through s5data; each gives null or empty before the first read.
 */
#include "value_text.h"

#include <cmath>
#include <span>

#include "s5data/format.h"

namespace oxak7::gateway {
namespace {

constexpr int kPeopleDigits = 7;

}  // namespace

std::string NumberForPeople(double value) { return s5data::DecimalText(value, kPeopleDigits); }

nlohmann::json ValueForMachines(const GateConfig& gate, const GateSnapshot& snapshot) {
  if (!snapshot.hasValue) return nullptr;
  if (snapshot.value.isText) return snapshot.value.text;
  // Integer formats are rounded to the nearest whole number, so 41.9999999 is published as 42.
  if (gate.format.IntegerValue()) return static_cast<std::int64_t>(std::llround(snapshot.value.number));
  return snapshot.value.number;
}

std::string UnitOf(const GateConfig& gate) {
  if (!gate.unit.empty()) return gate.unit;
  // KT gets "s" only when no unit is configured, the gate is no bit and the format is unscaled.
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
  // A failed conversion gives "?", told apart from the empty text of "no value yet".
  return text.ok() ? text.value : "?";
}

}  // namespace oxak7::gateway
