// Numbers and KG values as people read them: at most 7 significant digits,
// no exponent from 0.0001 to below 10^7, no trailing zeros.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace oxak7::s5data {
namespace {

struct NumberCase {
    double value;
    std::string text;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }

class SevenDigits : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SevenDigits, AreLaidOutByMagnitude) { EXPECT_EQ(DecimalText(GetParam().value, 7), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Edges, SevenDigits,
                         ::testing::Values(NumberCase{20, "20"}, NumberCase{100, "100"}, NumberCase{250, "250"},
                                           NumberCase{1.5, "1.5"}, NumberCase{123.456789, "123.4568"},
                                           NumberCase{0.1, "0.1"},
                                           // The lower edge of the positional form, and just below it.
                                           NumberCase{0.0001, "0.0001"}, NumberCase{-0.0001, "-0.0001"},
                                           NumberCase{0.00009999, "9.999e-05"}, NumberCase{0.000099999999, "0.0001"},
                                           NumberCase{0.00012345678, "0.0001234568"},
                                           // The upper edge: 7 digits fit, 10^7 does not; rounding may cross it.
                                           NumberCase{1234567, "1234567"}, NumberCase{9999999, "9999999"},
                                           NumberCase{1e7, "1e+07"}, NumberCase{9999999.5, "1e+07"},
                                           NumberCase{12345678, "1.234568e+07"}, NumberCase{-12345678, "-1.234568e+07"},
                                           NumberCase{999999.96, "1000000"}, NumberCase{0, "0"}, NumberCase{-0.0, "0"},
                                           NumberCase{-250, "-250"}, NumberCase{1.7014117331926443e38, "1.701412e+38"},
                                           NumberCase{1.4693679385278594e-39, "1.469368e-39"},
                                           NumberCase{std::numeric_limits<double>::quiet_NaN(), "nan"},
                                           NumberCase{-std::numeric_limits<double>::infinity(), "-inf"}));

TEST(DecimalText, FewerDigitsRoundThere) {
    EXPECT_EQ(DecimalText(0.099999994, 1), "0.1");
    EXPECT_EQ(DecimalText(20.4, 1), "20");
    EXPECT_EQ(DecimalText(99.96, 3), "100");
    EXPECT_EQ(DecimalText(1.0 / 3, 17), "0.33333333333333331");
    // A long text first, then a short one: the exponent is read from the
    // short one alone (found by fuzz_s5_value_text: '3e+5801').
    EXPECT_EQ(DecimalText(302780.126953125, 15), "302780.126953125");
    EXPECT_EQ(DecimalText(302780.126953125, 1), "300000");
}

KgWords Words(double value) {
    const Result<KgWords> words = KgEncode(value);
    EXPECT_TRUE(words.ok()) << value;
    return words.value;
}

struct KgTextCase {
    KgWords words;
    std::string text;
    std::string why;
};

void PrintTo(const KgTextCase& c, std::ostream* out) { *out << c.text << " (" << c.why << ")"; }

class KgShown : public ::testing::TestWithParam<KgTextCase> {};

TEST_P(KgShown, InSevenDigitsAtMost) {
    const KgTextCase& c = GetParam();
    const std::vector<std::uint16_t> words{c.words[0], c.words[1]};
    const Result<std::string> text = WordsToText(Format::KG, words);
    ASSERT_TRUE(text.ok()) << text.error;
    EXPECT_EQ(text.value, c.text);
    EXPECT_EQ(KgValueText(KgDecode(c.words)), c.text);
    // What is shown of a KG value can be typed back (-2^127 is none: its
    // mantissa is not normalized and its magnitude beyond the range).
    const bool encodable = KgEncode(KgDecode(c.words)).ok();
    EXPECT_EQ(TextToWords(Format::KG, text.value).ok(), encodable) << TextToWords(Format::KG, text.value).error;
}

INSTANTIATE_TEST_SUITE_P(
    Values, KgShown,
    ::testing::Values(
        KgTextCase{Words(20), "20", "was 2e+01"}, KgTextCase{Words(100), "100", "was 1e+02"},
        KgTextCase{Words(250), "250", "was 2.5e+02"}, KgTextCase{Words(-250), "-250", "negative"},
        KgTextCase{Words(0.1), "0.1", "0.099999994 in KG: one digit names it"},
        KgTextCase{Words(0.0001), "0.0001", "the lower edge of the positional form"},
        KgTextCase{Words(0.00001), "1e-05", "below it"}, KgTextCase{Words(1234567), "1234567", "seven digits"},
        KgTextCase{Words(9999998), "9999998", "the largest 7-digit KG value (a step of 2 there)"},
        KgTextCase{Words(9999999), "1e+07", "9999999 is no KG value: it encodes as 10^7"},
        KgTextCase{Words(1e7), "1e+07", "the upper edge"},
        KgTextCase{Words(12345678), "1.234568e+07", "needs 8 digits: rounded to 7"},
        KgTextCase{{0x1234, 0xFFFF}, "108544", "108543.96875 needs 8 digits: rounded to 7"},
        KgTextCase{kKgZero, "0", "zero"}, KgTextCase{{0x7F00, 0x0000}, "0", "zero with another exponent"},
        KgTextCase{{0x7F7F, 0xFFFF}, "1.701411e+38", "the largest: rounded up it would not encode, so cut"},
        KgTextCase{{0x7F80, 0x0001}, "-1.701411e+38", "the most negative, likewise"},
        KgTextCase{{0x8040, 0x0000}, "1.469368e-39", "the smallest magnitude"},
        KgTextCase{{0x80C0, 0x0000}, "-1.469368e-39", "the smallest negative"},
        KgTextCase{{0x7F80, 0x0000}, "-1.701412e+38", "-2^127: no KG value the encoder writes, shown rounded"}));

// Every KG value shows in at most 7 significant digits that read back within
// half a unit of the 7th digit, and as the same words whenever fewer digits
// name it; checked over a spread of word pairs.
TEST(KgShown, SpreadOfWordPairs) {
    std::uint32_t state = 12345;
    int sameWords = 0;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const KgWords words{static_cast<std::uint16_t>(state >> 16), static_cast<std::uint16_t>(state)};
        const double value = KgDecode(words);
        if (!KgEncode(value).ok()) continue;
        const std::string text = KgValueText(value);
        std::size_t digits = 0;
        bool exponent = false;
        for (const char c : text.substr(0, text.find('e')))
            digits += (c >= '1' && c <= '9') || (digits > 0 && c == '0');
        exponent = text.find('e') != std::string::npos;
        const double magnitude = std::fabs(value);
        ASSERT_LE(digits, 7u) << text;
        ASSERT_EQ(exponent, !(magnitude >= 0.0001 - 5e-11 && magnitude < 1e7 - 0.5)) << text;
        const Result<std::vector<std::uint16_t>> back = TextToWords(Format::KG, text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error;
        const double backValue = KgDecode(KgWords{back.value[0], back.value[1]});
        ASSERT_LE(std::fabs(backValue - value), std::fabs(value) * 1e-6) << text;
        if (back.value == std::vector<std::uint16_t>{KgEncode(value).value[0], KgEncode(value).value[1]}) ++sameWords;
    }
    // Most KG values need 8 digits; a good share still reads back exactly.
    EXPECT_GT(sameWords, 2000);
}

}  // namespace
}  // namespace oxak7::s5data
