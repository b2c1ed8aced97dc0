// Value generators: what an animated word of the simulated PLC holds over
// time. A generator moves in steps: step k begins k * StepMs(generator) ms
// after the simulator's start and its value holds until step k + 1 begins.
// The values are a function of the step number alone (a walk also of its
// random key), so a run is the same for the same seed and the same instants.
//
// Text forms (numbers decimal, signed, or 0x hexadecimal, -32768 to 65535;
// durations a whole number of ms, e.g. 250ms, or of seconds with up to three
// decimals, e.g. 2s, 0.5s; 1 ms to 24 h; kind and unit in any case):
//   ramp:FROM:TO:PERIOD[:STEP]        sawtooth, STEP 100ms unless given
//   square:PERIOD[:LOW:HIGH]          LOW 0 and HIGH 1 unless given
//   counter:STEP:INTERVAL[:START]     START 0 unless given, wraps at 16 bits
//   walk:LOW:HIGH:STEP:INTERVAL       random walk between LOW and HIGH
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace oxak7::sim {

inline constexpr std::int64_t kDefaultRampStepMs = 100;
inline constexpr std::int64_t kMaxGeneratorDurationMs = 24LL * 60 * 60 * 1000;
inline constexpr std::int32_t kMinGeneratorValue = -32768;
inline constexpr std::int32_t kMaxGeneratorValue = 65535;

// A sawtooth: a period holds n = periodMs / stepMs steps (n >= 2); step i of
// a period (i = 0 to n - 1) holds from + (to - from) * i / (n - 1), rounded
// to the nearest whole number (halves upwards), so the first step of a
// period holds `from` and the last `to`; then the next period begins.
struct Ramp {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int64_t periodMs = 0;
  std::int64_t stepMs = kDefaultRampStepMs;
};

// `low` for the first half of each period, `high` for the second; a step
// every half period (periodMs is even).
struct Square {
  std::int64_t periodMs = 0;
  std::int32_t low = 0;
  std::int32_t high = 1;
};

// start + k * step in step k, a step every intervalMs; the word wraps at 16
// bits (65535 + 1 is 0).
struct Counter {
  std::int32_t step = 1;
  std::int64_t intervalMs = 0;
  std::int32_t start = 0;
};

// Starts in the middle, low + (high - low) / 2 (rounded down), and at each
// later step moves `step` up or down, with equal chance drawn from the
// random key and the step number; a move past low or high stops there.
struct Walk {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t step = 1;
  std::int64_t intervalMs = 0;
};

using ValueGenerator = std::variant<Ramp, Square, Counter, Walk>;

// Parses a text form above; throws std::invalid_argument naming the text and
// what was expected.
ValueGenerator ParseValueGenerator(std::string_view text);
// The full text form, every field written out: "ramp:0:1000:10s:100ms".
std::string GeneratorText(const ValueGenerator& generator);

// Time between two steps.
std::int64_t StepMs(const ValueGenerator& generator);
// The step in force `elapsedMs` after the start (0 for negative times).
std::uint64_t StepAt(const ValueGenerator& generator, std::int64_t elapsedMs);

// Where a generator is: its step and its value there.
struct GeneratorPosition {
  std::uint64_t step = 0;
  std::int32_t value = 0;
};

// Step 0.
GeneratorPosition FirstPosition(const ValueGenerator& generator);
// Moves `position` forward to `step` (a step at or before it leaves it as it
// is). A walk draws each move from `randomKey` and the step's number, so it
// goes through every step in between; the other generators jump.
void AdvancePosition(GeneratorPosition& position, const ValueGenerator& generator, std::uint64_t step,
                     std::uint64_t randomKey);
// The value in `step`, from the start.
std::int32_t ValueAtStep(const ValueGenerator& generator, std::uint64_t step, std::uint64_t randomKey);

// The 16-bit word of a value (a negative one in two's complement).
inline std::uint16_t WordOf(std::int32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

}  // namespace oxak7::sim
