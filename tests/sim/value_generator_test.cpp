// Value generators: their text forms (accepted and refused), each one's
// value at chosen instants, and the random walk's moves, bounds and
// determinism. No clock runs here: instants are plain numbers of ms.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "value_generator.h"

namespace {

using namespace oxak7::sim;

struct GoodText {
  const char* text;
  const char* canonical;  // GeneratorText of what was read
};
class GoodGeneratorTest : public ::testing::TestWithParam<GoodText> {};

// Reads each text, then reads its full form back. The second check proves GeneratorText's output
// is a fixed point: reading it and writing it again gives the same text.
TEST_P(GoodGeneratorTest, ReadsEveryField) {
  const ValueGenerator generator = ParseValueGenerator(GetParam().text);
  EXPECT_EQ(GeneratorText(generator), GetParam().canonical);
  EXPECT_EQ(GeneratorText(ParseValueGenerator(GeneratorText(generator))), GetParam().canonical)
      << "the full form reads back to itself";
}

// Case is ignored, hex is read as decimal, and left-out fields take their defaults (ramp STEP
// 100ms, square LOW 0 and HIGH 1, counter START 0). Durations come out in whole s when they can,
// else in ms, so 1.5s becomes 1500ms and 0.002s becomes 2ms.
INSTANTIATE_TEST_SUITE_P(Generators, GoodGeneratorTest,
                         ::testing::Values(GoodText{"ramp:0:1000:10s", "ramp:0:1000:10s:100ms"},
                                           GoodText{"RAMP:-100:100:2S:250MS", "ramp:-100:100:2s:250ms"},
                                           GoodText{"ramp:0x10:0xFFFF:1.5s:500ms", "ramp:16:65535:1500ms:500ms"},
                                           GoodText{"ramp:5:5:2ms:1ms", "ramp:5:5:2ms:1ms"},
                                           GoodText{"square:2s", "square:2s:0:1"},
                                           GoodText{"square:500ms:100:-100", "square:500ms:100:-100"},
                                           GoodText{"square:0.002s", "square:2ms:0:1"},
                                           GoodText{"counter:1:1s", "counter:1:1s:0"},
                                           GoodText{"counter:-5:0.25s:65535", "counter:-5:250ms:65535"},
                                           GoodText{"counter:1:86400s", "counter:1:86400s:0"},
                                           GoodText{"walk:0:100:5:1s", "walk:0:100:5:1s"},
                                           GoodText{"walk:-32768:65535:65535:1ms", "walk:-32768:65535:65535:1ms"}));

// One refused text and a piece of the message it must raise.
struct BadText {
  const char* text;
  const char* words;  // in the message, after "bad generator '<text>': "
};
class BadGeneratorTest : public ::testing::TestWithParam<BadText> {};

TEST_P(BadGeneratorTest, NamesWhatWasExpected) {
  try {
    ParseValueGenerator(GetParam().text);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    const std::string head = "bad generator '" + std::string(GetParam().text) + "': ";
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the head.
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    // The search starts past the head, so the words cannot be matched inside the echoed text
    // itself.
    EXPECT_NE(message.find(GetParam().words, head.size()), std::string::npos) << message;
  }
}

// Limits shown here: values lie in -32768 to 65535, periods in 1 ms to 24 h, and at most three
// decimals of seconds are read. A ramp PERIOD must split into at least 2 whole STEPs, so 10s by 3s
// fails (3.33 steps) and 100ms by the default 100ms fails (1 step). A square PERIOD must be an
// even number of ms.
INSTANTIATE_TEST_SUITE_P(
    Generators, BadGeneratorTest,
    ::testing::Values(
        BadText{"",
                "unknown kind '': expected ramp:FROM:TO:PERIOD[:STEP], square:PERIOD[:LOW:HIGH], "
                "counter:STEP:INTERVAL[:START] or walk:LOW:HIGH:STEP:INTERVAL"},
        BadText{"sine:1s", "unknown kind 'sine'"},
        BadText{"ramp:0:1000", "expected ramp:FROM:TO:PERIOD[:STEP], e.g. ramp:0:1000:10s"},
        BadText{"ramp:0:1000:10s:1s:1", "expected ramp:FROM:TO:PERIOD[:STEP]"},
        BadText{"ramp:0:1000:10s:3s", "PERIOD 10s must be a whole number of steps of 3000 ms, at least 2"},
        BadText{"ramp:0:1000:100ms", "PERIOD 100ms must be a whole number of steps of 100 ms, at least 2"},
        BadText{"ramp:zero:1000:10s", "FROM 'zero' is not a number"},
        BadText{"ramp:0:65536:10s", "TO 65536 is out of range: -32768 to 65535"},
        BadText{"ramp:-32769:0:10s", "FROM -32769 is out of range"},
        BadText{"ramp:0:99999999999999999999:10s", "TO 99999999999999999999 is out of range"},
        BadText{"ramp:0:1000:10", "PERIOD '10': expected a whole number of ms (250ms) or of seconds"},
        BadText{"ramp:0:1000:0s", "PERIOD '0s': expected"}, BadText{"ramp:0:1000:86401s", "1 ms to 24 h"},
        BadText{"ramp:0:1000:1.2345s", "PERIOD '1.2345s'"}, BadText{"ramp:0:1000:-1s", "PERIOD '-1s'"},
        BadText{"ramp:0:1000:1.s", "PERIOD '1.s'"}, BadText{"ramp:0:1000:10m", "PERIOD '10m'"},
        BadText{"square:3ms", "PERIOD 3ms must be an even number of ms"},
        BadText{"square:2s:0", "LOW and HIGH go together: expected square:PERIOD[:LOW:HIGH]"},
        BadText{"square", "expected square:PERIOD[:LOW:HIGH], e.g. square:2s"},
        BadText{"counter:0:1s", "STEP 0 never counts"}, BadText{"counter:1", "expected counter:STEP:INTERVAL[:START]"},
        BadText{"counter:0x:1s", "STEP '0x' is not a number"}, BadText{"counter:-0x10:1s", "STEP '-0x10'"},
        BadText{"walk:10:0:1:1s", "LOW 10 must lie below HIGH 0"},
        BadText{"walk:0:10:11:1s", "STEP 11 is out of range: 1 to HIGH - LOW (10)"},
        BadText{"walk:0:10:0:1s", "STEP 0 is out of range"},
        BadText{"walk:0:10:1", "expected walk:LOW:HIGH:STEP:INTERVAL"}));

// A generator text, an instant in ms and the value expected then.
struct Instant {
  const char* generator;
  std::int64_t elapsedMs;
  std::int32_t value;
};
class InstantTest : public ::testing::TestWithParam<Instant> {};

// The value is checked twice: directly from the step number, and by moving a fresh position
// straight to that step. Both use key 0.
TEST_P(InstantTest, ValueOfTheStepInForce) {
  const ValueGenerator generator = ParseValueGenerator(GetParam().generator);
  const std::uint64_t step = StepAt(generator, GetParam().elapsedMs);
  EXPECT_EQ(ValueAtStep(generator, step, 0), GetParam().value) << "step " << step;
  GeneratorPosition position = FirstPosition(generator);
  AdvancePosition(position, generator, step, 0);
  EXPECT_EQ(position.step, step);
  EXPECT_EQ(position.value, GetParam().value) << "a jump lands where the formula does";
}

// Ramp example: 5000 ms is step 50, and 1000 * 50 / 99 = 505.05, which rounds to 505. At 10000 ms
// step 100 starts a new period, back at 0. Falling ramp with 4 steps: step 1 is 100 - 200/3 =
// 33.3, giving 33. Square at -5 ms gives the first half's value. Counter example: 65000 + 1000 =
// 66000, and 66000 mod 65536 = 464. START -1 is the word 65535, and after 65535 steps of -1 it
// reaches 0.
INSTANTIATE_TEST_SUITE_P(Generators, InstantTest,
                         ::testing::Values(
                             // 100 steps of 100 ms a period: step i holds 1000 * i / 99, rounded.
                             Instant{"ramp:0:1000:10s", 0, 0}, Instant{"ramp:0:1000:10s", 99, 0},
                             Instant{"ramp:0:1000:10s", 100, 10}, Instant{"ramp:0:1000:10s", 5000, 505},
                             Instant{"ramp:0:1000:10s", 9899, 990}, Instant{"ramp:0:1000:10s", 9900, 1000},
                             Instant{"ramp:0:1000:10s", 9999, 1000}, Instant{"ramp:0:1000:10s", 10000, 0},
                             Instant{"ramp:0:1000:10s", 10100, 10}, Instant{"ramp:0:1000:10s", 86'400'000'000, 0},
                             // Falling, and rounding: halves go up (0.5 to 1, -0.5 to 0).
                             Instant{"ramp:100:-100:1s:250ms", 250, 33}, Instant{"ramp:100:-100:1s:250ms", 500, -33},
                             Instant{"ramp:100:-100:1s:250ms", 750, -100}, Instant{"ramp:100:-100:1s:250ms", 1000, 100},
                             Instant{"ramp:0:1:300ms", 100, 1}, Instant{"ramp:0:-1:300ms", 100, 0},
                             Instant{"ramp:0:-1:300ms", 200, -1}, Instant{"ramp:0:1:1s:250ms", 250, 0},
                             Instant{"ramp:0:1:1s:250ms", 500, 1},
                             // Half a period low, half high.
                             Instant{"square:2s", 0, 0}, Instant{"square:2s", 999, 0}, Instant{"square:2s", 1000, 1},
                             Instant{"square:2s", 1999, 1}, Instant{"square:2s", 2000, 0}, Instant{"square:2s", -5, 0},
                             Instant{"square:500ms:100:-100", 249, 100}, Instant{"square:500ms:100:-100", 250, -100},
                             Instant{"square:500ms:100:-100", 500, 100},
                             // A word's value, wrapping at 16 bits either way.
                             Instant{"counter:1:1s", 0, 0}, Instant{"counter:1:1s", 999, 0},
                             Instant{"counter:1:1s", 1000, 1}, Instant{"counter:1:1s", 65'535'000, 65535},
                             Instant{"counter:1:1s", 65'536'000, 0}, Instant{"counter:1:1s", 65'537'999, 1},
                             Instant{"counter:-5:250ms:3", 0, 3}, Instant{"counter:-5:250ms:3", 250, 65534},
                             Instant{"counter:1000:100ms:65000", 100, 464}, Instant{"counter:-1:1ms:-1", 0, 65535},
                             Instant{"counter:-1:1ms:-1", 65535, 0}));

// A ramp's step is its STEP (100ms by default), a square's is half its PERIOD, and a counter's or
// walk's is its INTERVAL. StepAt divides the elapsed ms by it and drops the remainder, so 749 /
// 250 gives step 2.
TEST(ValueGeneratorTest, StepsLieAtWholeIntervalsFromTheStart) {
  EXPECT_EQ(StepMs(ParseValueGenerator("ramp:0:1000:10s")), 100);
  EXPECT_EQ(StepMs(ParseValueGenerator("ramp:0:1000:10s:2s")), 2000);
  EXPECT_EQ(StepMs(ParseValueGenerator("square:2s")), 1000);
  EXPECT_EQ(StepMs(ParseValueGenerator("counter:1:250ms")), 250);
  EXPECT_EQ(StepMs(ParseValueGenerator("walk:0:10:1:40ms")), 40);
  const ValueGenerator counter = ParseValueGenerator("counter:1:250ms");
  EXPECT_EQ(StepAt(counter, 249), 0u);
  EXPECT_EQ(StepAt(counter, 250), 1u);
  EXPECT_EQ(StepAt(counter, 749), 2u);
}

// Words are the value mod 65536, so -1 and 65535 give the same word.
TEST(ValueGeneratorTest, WordOfANegativeValueIsItsTwosComplement) {
  EXPECT_EQ(WordOf(-1), 0xFFFF);
  EXPECT_EQ(WordOf(-32768), 0x8000);
  EXPECT_EQ(WordOf(65535), 0xFFFF);
  EXPECT_EQ(WordOf(33), 0x0021);
}

// Moves one position through every step from 0 to steps under the given key. It returns steps + 1
// values, where index i is the value at step i.
std::vector<std::int32_t> WalkValues(const ValueGenerator& walk, std::uint64_t key, std::uint64_t steps) {
  std::vector<std::int32_t> values;
  GeneratorPosition position = FirstPosition(walk);
  for (std::uint64_t step = 0; step <= steps; ++step) {
    AdvancePosition(position, walk, step, key);
    values.push_back(position.value);
  }
  return values;
}

// The start is the midpoint rounded down: (-3 + 0) / 2 = -1.5 gives -2, and 10.5 gives 10 whatever
// the key.
TEST(WalkTest, StartsInTheMiddle) {
  EXPECT_EQ(FirstPosition(ParseValueGenerator("walk:0:100:5:1s")).value, 50);
  EXPECT_EQ(FirstPosition(ParseValueGenerator("walk:-3:0:1:1s")).value, -2);
  EXPECT_EQ(ValueAtStep(ParseValueGenerator("walk:10:11:1:1s"), 0, 7), 10);
}

// Over 3000 steps, each of three keys must touch both bounds.
TEST(WalkTest, MovesOneStepUpOrDownAndStopsAtItsBounds) {
  const ValueGenerator walk = ParseValueGenerator("walk:0:20:3:100ms");
  for (std::uint64_t key : {1u, 2u, 3u}) {
    const auto values = WalkValues(walk, key, 3000);
    std::set<std::int32_t> seen(values.begin(), values.end());
    EXPECT_EQ(*seen.begin(), 0) << "key " << key << " reaches LOW";
    EXPECT_EQ(*seen.rbegin(), 20) << "key " << key << " reaches HIGH";
    for (std::size_t i = 1; i < values.size(); ++i) {
      const std::int32_t move = values[i] - values[i - 1];
      // A move may be shorter than STEP, or zero, only when it ends on a bound. For example, from
      // 1 a move of -1 stops at LOW 0.
      const bool stopped = (values[i] == 0 && move > -3 && move <= 0) || (values[i] == 20 && move >= 0 && move < 3);
      ASSERT_TRUE(move == 3 || move == -3 || stopped) << "step " << i << ": " << values[i - 1] << " to " << values[i];
    }
  }
}

// The walk starts at 16383, and 10000 moves of 1 cannot reach -32768 or 65535. So the number of
// upward moves must fall within 300 of 5000.
TEST(WalkTest, UpAndDownAreEquallyLikely) {
  // Far from its bounds for 10000 steps, so every move is free.
  const ValueGenerator walk = ParseValueGenerator("walk:-32768:65535:1:1ms");
  const auto values = WalkValues(walk, 42, 10000);
  int ups = 0;
  for (std::size_t i = 1; i < values.size(); ++i) ups += values[i] > values[i - 1] ? 1 : 0;
  EXPECT_GT(ups, 4700);
  EXPECT_LT(ups, 5300);
}

// The walk depends only on the generator, the key and the step. One more on the key changes the
// 500-step walk.
TEST(WalkTest, SameKeySameWalkOtherKeyOtherWalk) {
  const ValueGenerator walk = ParseValueGenerator("walk:0:1000:10:1s");
  const auto first = WalkValues(walk, 1234, 500);
  EXPECT_EQ(WalkValues(walk, 1234, 500), first);
  EXPECT_NE(WalkValues(walk, 1235, 500), first);
  // Jumping there, stepping there and starting afresh agree.
  GeneratorPosition jumped = FirstPosition(walk);
  AdvancePosition(jumped, walk, 500, 1234);
  EXPECT_EQ(jumped.value, first[500]);
  EXPECT_EQ(ValueAtStep(walk, 500, 1234), first[500]);
  GeneratorPosition later = jumped;
  AdvancePosition(later, walk, 200, 1234);
  // Asking for step 200 when the position is already at 500 leaves both its step and its value
  // unchanged.
  EXPECT_EQ(later.step, 500u) << "a position never goes back";
  EXPECT_EQ(later.value, jumped.value);
}

}  // namespace
