// Text forms of the simulator's options: character frames and fault rules.
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "plc_simulator.h"

namespace oxak7::sim {

// Accepts exactly three characters, case-sensitive: data bits 5 to 8, a parity letter from N, E,
// O, M or S, and 1 or 2 stop bits. "8E1" becomes {8, 'E', 1}, while "8e1" or "9N1" throw.
CharacterFrame ParseCharacterFrame(const std::string& text) {
  if (text.size() != 3 || text[0] < '5' || text[0] > '8' || std::string("NEOMS").find(text[1]) == std::string::npos ||
      (text[2] != '1' && text[2] != '2')) {
    throw std::invalid_argument("character frame '" + text + "': expected e.g. 8E1, 8N1, 7E2");
  }
  return CharacterFrame{text[0] - '0', text[1], text[2] - '0'};
}

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};
// One table serves both ParseFaultKind and FaultKindName, so a kind's parsed name and its printed
// name always agree.
constexpr KindName kKindNames[] = {
    {FaultKind::Silent, "silent"},         {FaultKind::WrongBytes, "wrong"},
    {FaultKind::ShortReply, "short"},      {FaultKind::Delay, "delay"},
    {FaultKind::CorruptDle, "corrupt-dle"}, {FaultKind::OtherBlock, "other-block"},
};

std::uint64_t ParseUnsigned(const std::string& key, const std::string& value, std::uint64_t max) {
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoull also take 0x hexadecimal and a leading 0 as octal; errno catches values
  // past unsigned long long.
  const unsigned long long n = std::strtoull(value.c_str(), &end, 0);
  // A leading minus is refused because strtoull would negate it into a huge unsigned value; an
  // empty value would otherwise read as 0.
  if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || n > max) {
    throw std::invalid_argument("fault option " + key + "=" + value + ": not a number up to " + std::to_string(max));
  }
  return n;
}

}  // namespace

FaultKind ParseFaultKind(const std::string& text) {
  for (const auto& entry : kKindNames) {
    if (text == entry.name) return entry.kind;
  }
  throw std::invalid_argument("unknown fault kind '" + text +
                              "' (silent, wrong, short, delay, corrupt-dle, other-block)");
}

std::string FaultKindName(FaultKind kind) {
  for (const auto& entry : kKindNames) {
    if (kind == entry.kind) return entry.name;
  }
  return "?";
}

// Reads "kind[:key=value,...]", e.g. "delay:ms=500,every=10"; options may come in any order, and a
// repeated key overwrites the earlier one.
FaultRule ParseFaultRule(const std::string& text) {
  FaultRule rule;
  const std::size_t colon = text.find(':');
  rule.kind = ParseFaultKind(text.substr(0, colon));
  if (colon != std::string::npos) {
    std::istringstream settings(text.substr(colon + 1));
    for (std::string item; std::getline(settings, item, ',');) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("fault option '" + item + "': expected key=value");
      const std::string key = item.substr(0, eq);
      const std::string value = item.substr(eq + 1);
      if (key == "step") {
        rule.step = static_cast<int>(ParseUnsigned(key, value, 7));
        // Zero passes ParseUnsigned, so this check makes the range 1 to 7.
        if (rule.step < 1) throw std::invalid_argument("fault step must be 1 to 7");
      } else if (key == "tx") {
        rule.transaction = ParseUnsigned(key, value, UINT64_MAX);
      } else if (key == "every") {
        rule.every = ParseUnsigned(key, value, UINT64_MAX);
      } else if (key == "ms") {
        rule.delayMs = static_cast<unsigned>(ParseUnsigned(key, value, 600000));
      } else if (key == "fn") {
        rule.function = static_cast<std::uint8_t>(ParseUnsigned(key, value, 0xFF));
      } else if (key == "p") {
        char* end = nullptr;
        rule.probability = std::strtod(value.c_str(), &end);
        // The negated range test also refuses NaN, since every comparison with NaN is false.
        if (value.empty() || *end != '\0' || !(rule.probability >= 0.0 && rule.probability <= 1.0)) {
          throw std::invalid_argument("fault probability '" + value + "': expected 0 to 1");
        }
      } else {
        throw std::invalid_argument("unknown fault option '" + key + "' (step, tx, every, p, fn, ms)");
      }
    }
  }
  // A rule whose transaction, every and probability all end up zero is refused, whatever ms or fn
  // it sets.
  if (rule.transaction == 0 && rule.every == 0 && rule.probability == 0.0) {
    throw std::invalid_argument("fault '" + text + "' names no transaction: give tx=, every= or p=");
  }
  return rule;
}

}  // namespace oxak7::sim
