// Fault rules in their text form, and the selection of rules per transaction.
#include "fault_plan.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace oxak7::sim {

namespace {

// An OtherBlock rule fires only in a data part of a transaction with this function code (see At).
constexpr std::uint8_t kFunctionBlockAddress = 0x1A;

struct KindName {
  FaultKind kind;
  const char* name;
};
// Serves both directions: ParseFaultKind matches these names exactly, in the case shown, and
// FaultKindName gives "?" for a kind not listed.
constexpr KindName kKindNames[] = {
    {FaultKind::Silent, "silent"},
    {FaultKind::WrongBytes, "wrong"},
    {FaultKind::ShortReply, "short"},
    {FaultKind::Delay, "delay"},
    {FaultKind::CorruptDle, "corrupt-dle"},
    {FaultKind::OtherBlock, "other-block"},
    {FaultKind::RefuseWrite, "refuse-write"},
};
// RefuseWrite rules are pinned to this function and reply step during parsing, so RefusedWrite
// need not check either.
constexpr std::uint8_t kFunctionWriteMemory = 0x03;
constexpr int kWritePayloadReplyStep = 4;

// Base 0 lets strtoull read decimal, "0x" hex and leading-zero octal. A leading '-' is refused
// because strtoull would accept it and negate the result. Trailing text, overflow (errno) and
// values above max also throw; "0x10" with max 7 throws.
std::uint64_t ParseUnsigned(const std::string& key, const std::string& value, std::uint64_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(value.c_str(), &end, 0);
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
                              "' (silent, wrong, short, delay, corrupt-dle, other-block, refuse-write)");
}

std::string FaultKindName(FaultKind kind) {
  for (const auto& entry : kKindNames) {
    if (kind == entry.kind) return entry.name;
  }
  return "?";
}

// Text before the first colon is the kind, or the whole text when there is none. Each
// comma-separated item must be key=value, and a key given twice keeps its last value.
FaultRule ParseFaultRule(const std::string& text) {
  FaultRule rule;
  bool stepGiven = false;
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
        stepGiven = true;
        // ParseUnsigned already caps the step at 7; this check refuses 0, giving the range 1 to 7.
        if (rule.step < 1) throw std::invalid_argument("fault step must be 1 to 7");
      } else if (key == "tx") {
        rule.transaction = ParseUnsigned(key, value, UINT64_MAX);
      } else if (key == "every") {
        rule.every = ParseUnsigned(key, value, UINT64_MAX);
      } else if (key == "ms") {
        rule.delayMs = static_cast<unsigned>(ParseUnsigned(key, value, 600000));
      } else if (key == "word") {
        rule.word = static_cast<std::uint16_t>(ParseUnsigned(key, value, 0xFFFF));
      } else if (key == "fn") {
        rule.function = static_cast<std::uint8_t>(ParseUnsigned(key, value, 0xFF));
      } else if (key == "p") {
        char* end = nullptr;
        rule.probability = std::strtod(value.c_str(), &end);
        // Written as a negated range test, so NaN is refused too.
        if (value.empty() || *end != '\0' || !(rule.probability >= 0.0 && rule.probability <= 1.0)) {
          throw std::invalid_argument("fault probability '" + value + "': expected 0 to 1");
        }
      } else {
        throw std::invalid_argument("unknown fault option '" + key + "' (step, tx, every, p, fn, ms, word)");
      }
    }
  }
  if (rule.word && rule.kind != FaultKind::RefuseWrite) {
    throw std::invalid_argument("fault '" + text + "': word= is for refuse-write only");
  }
  // stepGiven tells an explicit step from the default 5. For example, "refuse-write:step=5"
  // throws, while "refuse-write:word=0xFFF9" returns below with no selector.
  if (rule.kind == FaultKind::RefuseWrite) {
    // It acts where the write's payload has come and is not yet applied.
    if (stepGiven && rule.step != kWritePayloadReplyStep) {
      throw std::invalid_argument("fault '" + text + "': refuse-write acts at reply 4 only");
    }
    if (rule.function && rule.function != kFunctionWriteMemory) {
      throw std::invalid_argument("fault '" + text + "': refuse-write is for writes (fn=0x03) only");
    }
    rule.step = kWritePayloadReplyStep;
    rule.function = kFunctionWriteMemory;
    if (rule.word && rule.transaction == 0 && rule.every == 0 && rule.probability == 0.0) return rule;
  }
  // Without one of these selectors, BeginTransaction would never select the rule.
  if (rule.transaction == 0 && rule.every == 0 && rule.probability == 0.0) {
    throw std::invalid_argument("fault '" + text + "' names no transaction: give tx=, every= or p=");
  }
  return rule;
}

// Clearing selected_ keeps At and RefusedWrite silent until the next BeginTransaction, which
// numbers its transaction 1.
void FaultPlan::Reset(std::vector<FaultRule> rules, std::uint64_t seed) {
  rules_ = std::move(rules);
  selected_.assign(rules_.size(), false);
  generator_.seed(seed);
  transaction_ = 0;
}

void FaultPlan::BeginTransaction() {
  ++transaction_;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    // A rule that names only a word is selected for every transaction.
    const bool wordOnly = rule.word && rule.transaction == 0 && rule.every == 0 && rule.probability == 0.0;
    // With every=4, the rule is picked at transactions 4, 8, 12 and so on.
    bool pick = wordOnly || rule.transaction == transaction_ || (rule.every != 0 && transaction_ % rule.every == 0);
    // Each rule with p > 0 takes one draw per transaction, even when already picked. The draw
    // sequence therefore depends only on the seed, the rule list and the transaction count. The
    // top 53 bits scaled by 2^-53 lie in [0, 1), so p=1 always picks and p=0.1 picks about one
    // transaction in ten.
    if (rule.probability > 0.0) {
      const double draw = static_cast<double>(generator_() >> 11) * 0x1.0p-53;
      pick = pick || draw < rule.probability;
    }
    selected_[i] = pick;
  }
}

// The first selected rule in list order that fits wins. A rule with fn= never matches while
// `function` is still empty, so it cannot fire at step 1.
std::optional<FaultRule> FaultPlan::At(int step, std::optional<std::uint8_t> function, bool dataPart) const {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (!selected_[i] || rule.step != step) continue;
    if (rule.function && rule.function != function) continue;
    if (rule.kind == FaultKind::CorruptDle && !dataPart) continue;
    if (rule.kind == FaultKind::OtherBlock && !(dataPart && function == kFunctionBlockAddress)) continue;
    if (rule.kind == FaultKind::RefuseWrite) continue;  // RefusedWrite's, before the write is applied
    return rule;
  }
  return std::nullopt;
}

// Ignores step and function, which parsing fixed for RefuseWrite, and ignores `word` when the rule
// has none.
std::optional<FaultRule> FaultPlan::RefusedWrite(std::uint16_t address, std::size_t count) const {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (!selected_[i] || rule.kind != FaultKind::RefuseWrite) continue;
    // The covered words wrap at the top of memory as the write does.
    if (rule.word && static_cast<std::uint16_t>(*rule.word - address) >= count) continue;
    return rule;
  }
  return std::nullopt;
}

}  // namespace oxak7::sim
