// The Windows millisecond clock's conversion of performance-counter ticks,
// at the rates that counter runs at on real machines and after long uptimes.
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/win32/counter_milliseconds.h"

namespace {

constexpr std::uint64_t kDay = 86'400;

struct CounterCase {
    const char* what;
    std::uint64_t counter;
    std::uint64_t frequency;
    std::uint64_t milliseconds;
};

constexpr CounterCase kCounterCases[] = {
    {"10 MHz, start", 0, 10'000'000, 0},
    {"10 MHz, just below 1 ms", 9'999, 10'000'000, 0},
    {"10 MHz, 1.5 ms", 15'000, 10'000'000, 1},
    {"10 MHz, one year", 10'000'000ull * 365 * kDay, 10'000'000, 365 * kDay * 1000},
    {"ACPI timer, 2.5 s", 3'579'545ull * 2 + 1'789'773, 3'579'545, 2'500},
    {"ACPI timer, 2.5 s less a tick", 3'579'545ull * 2 + 1'789'772, 3'579'545, 2'499},
    {"3.5 GHz, 60 days", 3'500'000'000ull * 60 * kDay, 3'500'000'000, 60 * kDay * 1000},
    {"3.5 GHz, 100 days and 123 ms", 3'500'000'000ull * 100 * kDay + 430'500'000, 3'500'000'000,
     100 * kDay * 1000 + 123},
    {"3.5 GHz, 10 years", 3'500'000'000ull * 3650 * kDay, 3'500'000'000, 3650 * kDay * 1000},
    {"largest counter, 1 GHz", UINT64_MAX, 1'000'000'000, UINT64_MAX / 1'000'000},
};

class CounterMillisecondsTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterMillisecondsTest, ConvertsWithoutOverflow) {
    const CounterCase& c = GetParam();
    EXPECT_EQ(CounterToMilliseconds(c.counter, c.frequency), c.milliseconds) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rates, CounterMillisecondsTest, ::testing::ValuesIn(kCounterCases));

// Where counter * 1000 leaves 64 bits (about 61 days at 3.5 GHz) the clock
// must go on rising, or the inter-frame pause sees time run backwards.
TEST(CounterMilliseconds, KeepsRisingWhereTheProductWouldOverflow) {
    constexpr std::uint64_t kFrequency = 3'500'000'000;
    const std::uint64_t wrap = UINT64_MAX / 1000 + 1;
    std::uint64_t previous = CounterToMilliseconds(wrap - 3 * kFrequency, kFrequency);
    for (std::uint64_t counter = wrap - 3 * kFrequency; counter < wrap + 3 * kFrequency; counter += kFrequency / 7) {
        const std::uint64_t now = CounterToMilliseconds(counter, kFrequency);
        ASSERT_GE(now, previous) << "counter " << counter;
        ASSERT_LE(now - previous, 143u) << "counter " << counter;  // a seventh of a second per step
        previous = now;
    }
}

TEST(CounterMilliseconds, AFrequencyOfZeroGivesZeroInsteadOfDividing) {
    EXPECT_EQ(CounterToMilliseconds(12'345, 0), 0u);
}

}  // namespace
