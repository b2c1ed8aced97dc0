/*
 * Parses the four generator text forms into a ValueGenerator variant, writes them back in full,
 * and computes the value each generator holds at a given step. Fields splits the text at colons,
 * then one Parse function per kind checks field counts and values through a FieldReader, so every
 * error names the whole text and the expected form. StepMs and StepAt turn time into a step
 * number. ValueAtStep computes most steps directly, but a walk depends on every earlier move, so
 * AdvancePosition steps it one move at a time from FirstPosition.
 */
#include "value_generator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace oxak7::sim {

namespace {

constexpr std::string_view kForms =
    "ramp:FROM:TO:PERIOD[:STEP], square:PERIOD[:LOW:HIGH], counter:STEP:INTERVAL[:START] or "
    "walk:LOW:HIGH:STEP:INTERVAL";
constexpr std::string_view kDurationForm =
    "a whole number of ms (250ms) or of seconds with up to three decimals (2s, 0.5s), 1 ms to 24 h";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Always returns at least one field: an empty text gives one empty field and a trailing colon a
// last empty one, so fields[0] can always be read.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    text.remove_prefix(colon + 1);
  }
}

bool AllDigits(std::string_view text, bool hex) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
  });
}

// Digits past any limit stop growing, so long runs cannot overflow.
std::int64_t DigitsValue(std::string_view digits, int base) {
  // Capping at 2^40 keeps value * 16 + 15 within int64 and still lies far outside the generator
  // and duration ranges, so a capped number is always refused later.
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = std::min<std::int64_t>(value * base + digit, std::int64_t{1} << 40);
  }
  return value;
}

// One form's fields, read one by one with messages that name the field.
struct FieldReader {
  std::string_view text;  // the whole generator, for messages
  std::string_view form;  // e.g. "ramp:FROM:TO:PERIOD[:STEP], e.g. ramp:0:1000:10s"

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::invalid_argument("bad generator '" + std::string(text) + "': " + why);
  }

  std::int32_t Value(std::string_view field, const char* name) const {
    const bool negative = !field.empty() && field[0] == '-';
    const std::string_view body = negative ? field.substr(1) : field;
    // Hexadecimal needs at least one digit after 0x, and a minus sign turns it off, so "-0x10" is
    // refused; "0x" alone is read as decimal and fails.
    const bool hex = !negative && body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = hex ? body.substr(2) : body;
    if (!AllDigits(digits, hex)) {
      Fail(std::string(name) + " '" + std::string(field) + "' is not a number (decimal, signed, or 0x hexadecimal)");
    }
    const std::int64_t value = negative ? -DigitsValue(digits, 10) : DigitsValue(digits, hex ? 16 : 10);
    if (value < kMinGeneratorValue || value > kMaxGeneratorValue) {
      Fail(std::string(name) + " " + std::string(field) + " is out of range: " + std::to_string(kMinGeneratorValue) +
           " to " + std::to_string(kMaxGeneratorValue));
    }
    return static_cast<std::int32_t>(value);
  }

  std::int64_t Duration(std::string_view field, const char* name) const {
    const std::string lower = Lower(field);
    std::int64_t ms = -1;
    // The ms suffix is tried first because "250ms" also ends in s; "ms" alone falls to the seconds
    // branch and fails there.
    if (lower.size() > 2 && lower.ends_with("ms")) {
      const std::string_view digits = std::string_view(lower).substr(0, lower.size() - 2);
      if (AllDigits(digits, false)) ms = DigitsValue(digits, 10);
    } else if (lower.size() > 1 && lower.ends_with("s")) {
      const std::string_view number = std::string_view(lower).substr(0, lower.size() - 1);
      const auto point = number.find('.');
      const std::string_view whole = number.substr(0, point);
      const std::string_view decimals = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
      const bool decimalsOk = point == std::string_view::npos || (AllDigits(decimals, false) && decimals.size() <= 3);
      if (AllDigits(whole, false) && decimalsOk) {
        // Example: "0.5s" has whole "0" and decimals "5", padded to 500, giving 500 ms, and "2s"
        // gives 2000. ".5s" and "5.s" leave ms at -1 because an empty part is not all digits.
        std::int64_t fraction = DigitsValue(decimals, 10);
        for (std::size_t i = decimals.size(); i < 3; ++i) fraction *= 10;
        ms = DigitsValue(whole, 10) * 1000 + fraction;
      }
    }
    if (ms < 1 || ms > kMaxGeneratorDurationMs) {
      Fail(std::string(name) + " '" + std::string(field) + "': expected " + std::string(kDurationForm));
    }
    return ms;
  }

  void Count(const std::vector<std::string_view>& fields, std::size_t least, std::size_t most) const {
    if (fields.size() < least || fields.size() > most) Fail("expected " + std::string(form));
  }
};

ValueGenerator ParseRamp(const FieldReader& r, const std::vector<std::string_view>& f) {
  r.Count(f, 4, 5);
  Ramp ramp{r.Value(f[1], "FROM"), r.Value(f[2], "TO"), r.Duration(f[3], "PERIOD")};
  if (f.size() == 5) ramp.stepMs = r.Duration(f[4], "STEP");
  // Example: ramp:0:1000:10s keeps the default 100 ms step, giving 100 steps. A 150ms period does
  // not divide into 100 ms steps, and a 100ms period gives one step, leaving the value formula's n
  // - 1 divisor at 0.
  if (ramp.periodMs % ramp.stepMs != 0 || ramp.periodMs / ramp.stepMs < 2) {
    r.Fail("PERIOD " + std::string(f[3]) + " must be a whole number of steps of " + std::to_string(ramp.stepMs) +
           " ms, at least 2");
  }
  return ramp;
}

ValueGenerator ParseSquare(const FieldReader& r, const std::vector<std::string_view>& f) {
  // Checked before Count, which would accept three fields, so LOW without HIGH gets its own
  // message.
  if (f.size() == 3) r.Fail("LOW and HIGH go together: expected " + std::string(r.form));
  r.Count(f, 2, 4);
  Square square{r.Duration(f[1], "PERIOD")};
  if (f.size() == 4) {
    square.low = r.Value(f[2], "LOW");
    square.high = r.Value(f[3], "HIGH");
  }
  // An even period makes StepMs, half of it, a whole number of ms; square:3s passes at 3000,
  // square:1ms is refused.
  if (square.periodMs % 2 != 0) {
    r.Fail("PERIOD " + std::string(f[1]) + " must be an even number of ms (each half a whole ms)");
  }
  return square;
}

ValueGenerator ParseCounter(const FieldReader& r, const std::vector<std::string_view>& f) {
  r.Count(f, 3, 4);
  Counter counter{r.Value(f[1], "STEP"), r.Duration(f[2], "INTERVAL")};
  if (f.size() == 4) counter.start = r.Value(f[3], "START");
  if (counter.step == 0) r.Fail("STEP 0 never counts: expected a step other than 0");
  return counter;
}

ValueGenerator ParseWalk(const FieldReader& r, const std::vector<std::string_view>& f) {
  r.Count(f, 5, 5);
  Walk walk{r.Value(f[1], "LOW"), r.Value(f[2], "HIGH"), r.Value(f[3], "STEP"), r.Duration(f[4], "INTERVAL")};
  if (walk.low >= walk.high) r.Fail("LOW " + std::string(f[1]) + " must lie below HIGH " + std::string(f[2]));
  if (walk.step < 1 || walk.step > walk.high - walk.low) {
    r.Fail("STEP " + std::string(f[3]) + " is out of range: 1 to HIGH - LOW (" + std::to_string(walk.high - walk.low) +
           ")");
  }
  return walk;
}

std::string DurationText(std::int64_t ms) {
  // Example: 2000 gives "2s" and 1500 gives "1500ms"; Duration reads both back to the same number.
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Rounds toward minus infinity where / truncates toward zero: FloorDiv(-1, 6) is -1, not 0,
  // which the ramp's rounding needs.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The k-th output of SplitMix64 started at `key`.
std::uint64_t SplitMix(std::uint64_t key, std::uint64_t k) {
  std::uint64_t z = key + k * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::int32_t WalkMove(const Walk& walk, std::int32_t value, std::uint64_t step, std::uint64_t randomKey) {
  // The direction comes from the top bit of output number `step`, so each move depends only on the
  // key and the step number, never on how often or in what order values were asked for.
  const bool up = (SplitMix(randomKey, step) >> 63) != 0;
  return std::clamp(up ? value + walk.step : value - walk.step, walk.low, walk.high);
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without deduction from an aggregate's bases.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

ValueGenerator ParseValueGenerator(std::string_view text) {
  const auto fields = Fields(text);
  const std::string kind = Lower(fields[0]);
  // Kind names are compared in lower case, so "RAMP:0:1:2s" is accepted; each reader carries its
  // own kind's form for error messages.
  if (kind == "ramp") return ParseRamp({text, "ramp:FROM:TO:PERIOD[:STEP], e.g. ramp:0:1000:10s"}, fields);
  if (kind == "square") return ParseSquare({text, "square:PERIOD[:LOW:HIGH], e.g. square:2s"}, fields);
  if (kind == "counter") return ParseCounter({text, "counter:STEP:INTERVAL[:START], e.g. counter:1:500ms"}, fields);
  if (kind == "walk") return ParseWalk({text, "walk:LOW:HIGH:STEP:INTERVAL, e.g. walk:0:100:5:1s"}, fields);
  FieldReader{text, kForms}.Fail("unknown kind '" + std::string(fields[0]) + "': expected " + std::string(kForms));
}

std::string GeneratorText(const ValueGenerator& generator) {
  const auto n = [](std::int32_t value) { return std::to_string(value); };
  return std::visit(
      Overloaded{
          [&](const Ramp& g) {
            return "ramp:" + n(g.from) + ":" + n(g.to) + ":" + DurationText(g.periodMs) + ":" + DurationText(g.stepMs);
          },
          [&](const Square& g) { return "square:" + DurationText(g.periodMs) + ":" + n(g.low) + ":" + n(g.high); },
          [&](const Counter& g) {
            return "counter:" + n(g.step) + ":" + DurationText(g.intervalMs) + ":" + n(g.start);
          },
          [&](const Walk& g) {
            return "walk:" + n(g.low) + ":" + n(g.high) + ":" + n(g.step) + ":" + DurationText(g.intervalMs);
          },
      },
      generator);
}

std::int64_t StepMs(const ValueGenerator& generator) {
  return std::visit(Overloaded{
                        [](const Ramp& g) { return g.stepMs; },
                        [](const Square& g) { return g.periodMs / 2; },
                        [](const Counter& g) { return g.intervalMs; },
                        [](const Walk& g) { return g.intervalMs; },
                    },
                    generator);
}

std::uint64_t StepAt(const ValueGenerator& generator, std::int64_t elapsedMs) {
  // Example: square:2s steps every 1000 ms, so 2500 ms is step 2 and -5 ms is step 0. Parsing
  // leaves every StepMs at least 1, so the division is defined.
  return elapsedMs <= 0 ? 0 : static_cast<std::uint64_t>(elapsedMs / StepMs(generator));
}

GeneratorPosition FirstPosition(const ValueGenerator& generator) {
  if (const Walk* walk = std::get_if<Walk>(&generator)) return {0, walk->low + (walk->high - walk->low) / 2};
  return {0, ValueAtStep(generator, 0, 0)};
}

void AdvancePosition(GeneratorPosition& position, const ValueGenerator& generator, std::uint64_t step,
                     std::uint64_t randomKey) {
  if (step <= position.step) return;
  if (const Walk* walk = std::get_if<Walk>(&generator)) {
    while (position.step < step) {
      ++position.step;
      // Each move is drawn with its own step number, so advancing from 0 to 3 in one call or in
      // three calls ends on the same value.
      position.value = WalkMove(*walk, position.value, position.step, randomKey);
    }
    return;
  }
  position = {step, ValueAtStep(generator, step, randomKey)};
}

std::int32_t ValueAtStep(const ValueGenerator& generator, std::uint64_t step, std::uint64_t randomKey) {
  return std::visit(Overloaded{
                        [&](const Ramp& g) {
                          const std::int64_t n = g.periodMs / g.stepMs;
                          // Example: ramp:0:1000:10s has n = 100, and step 101 is i = 1, giving
                          // FloorDiv(2000 + 99, 198) = 10, the nearest whole number to 1000/99; i
                          // = 99 gives 1000.
                          const auto i = static_cast<std::int64_t>(step % static_cast<std::uint64_t>(n));
                          const std::int64_t delta = std::int64_t{g.to} - g.from;
                          // Adding n - 1 before dividing by 2(n - 1) rounds to nearest, halves
                          // upward, for falling ramps too: from 0 to -2 with n = 4, i = 1 gives
                          // FloorDiv(-1, 6) = -1, the nearest to -2/3.
                          return static_cast<std::int32_t>(g.from + FloorDiv(2 * delta * i + (n - 1), 2 * (n - 1)));
                        },
                        [&](const Square& g) { return step % 2 == 0 ? g.low : g.high; },
                        [&](const Counter& g) {
                          // Reducing the step modulo 65536 first leaves the result unchanged,
                          // since 65536 steps of any size wrap back to the start, and keeps k *
                          // step within int64.
                          const auto k = static_cast<std::int64_t>(step % 65536);
                          const std::int64_t value = (std::int64_t{g.start} + k * g.step) % 65536;
                          // C++ % keeps the sign of a negative left side, so this maps the result
                          // into 0 to 65535: start 0 with step -1 gives -1 at step 1, stored as
                          // 65535.
                          return static_cast<std::int32_t>(value < 0 ? value + 65536 : value);
                        },
                        [&](const Walk&) {
                          // A walk has no closed form, so its value here replays every move from
                          // step 0, taking time in proportion to `step`.
                          GeneratorPosition position = FirstPosition(generator);
                          AdvancePosition(position, generator, step, randomKey);
                          return position.value;
                        },
                    },
                    generator);
}

}  // namespace oxak7::sim
