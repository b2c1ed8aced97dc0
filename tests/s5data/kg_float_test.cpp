// The S5 floating-point format (KG): value = m / 2^23 x 2^e, e in the first
// word's high byte, the 24-bit mantissa m in the rest. Each pair below says
// how it was derived.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace oxak7::s5data {
namespace {

struct KgCase {
    double value;
    KgWords words;
    std::string derivation;
};

void PrintTo(const KgCase& c, std::ostream* out) { *out << c.derivation; }

class KgPairs : public ::testing::TestWithParam<KgCase> {};

TEST_P(KgPairs, EncodeAndDecode) {
    const KgCase& c = GetParam();
    const Result<KgWords> encoded = KgEncode(c.value);
    ASSERT_TRUE(encoded.ok()) << encoded.error;
    EXPECT_EQ(encoded.value, c.words) << std::hex << encoded.value[0] << " " << encoded.value[1];
    EXPECT_EQ(KgDecode(c.words), c.value);
    // Its text reads back as the same words where 7 digits name the value;
    // the range's limits need more and read back as their neighbours.
    const Result<std::string> text = WordsToText(Format::KG, c.words);
    ASSERT_TRUE(text.ok()) << text.error;
    const Result<std::vector<std::uint16_t>> back = TextToWords(Format::KG, text.value);
    ASSERT_TRUE(back.ok()) << back.error;
    const double backValue = KgDecode(KgWords{back.value[0], back.value[1]});
    EXPECT_LE(std::fabs(backValue - c.value), std::fabs(c.value) * 1e-6) << text.value;
    const bool limit = std::fabs(c.value) == KgLargest();
    EXPECT_EQ(back.value == std::vector<std::uint16_t>({c.words[0], c.words[1]}), !limit) << text.value;
}

INSTANTIATE_TEST_SUITE_P(
    Exact, KgPairs,
    ::testing::Values(
        KgCase{1.0, {0x0140, 0x0000}, "1.0 = 0.5 x 2^1 -> e 1 (0x01), m 0.5 x 2^23 = 0x400000"},
        KgCase{-1.0, {0x01C0, 0x0000}, "-1.0 = -(0.5 x 2^1) -> e 1, m -0x400000 = 0xC00000 (24-bit two's complement)"},
        KgCase{0.5, {0x0040, 0x0000}, "0.5 = 0.5 x 2^0 -> e 0, m 0x400000"},
        KgCase{-0.5, {0x00C0, 0x0000}, "-0.5 = -(0.5 x 2^0) -> e 0, m 0xC00000"},
        KgCase{0.75, {0x0060, 0x0000}, "0.75 = 0.75 x 2^0 -> e 0, m 0.75 x 2^23 = 0x600000"},
        KgCase{-0.75, {0x00A0, 0x0000}, "-0.75 -> e 0, m -0x600000 = 0xA00000"},
        KgCase{100.0, {0x0764, 0x0000}, "100 = 0.78125 x 2^7 -> e 7, m 0.78125 x 2^23 = 0x640000"},
        KgCase{0.25, {0xFF40, 0x0000}, "0.25 = 0.5 x 2^-1 -> e -1 (0xFF), m 0x400000"},
        KgCase{std::ldexp(8388607.0, 127 - 23),
               {0x7F7F, 0xFFFF},
               "largest: m 0x7FFFFF (1 - 2^-23), e 127 (0x7F) -> (1 - 2^-23) x 2^127, about 1.701412e+38"},
        KgCase{-std::ldexp(8388607.0, 127 - 23),
               {0x7F80, 0x0001},
               "most negative normalized: m -0x7FFFFF = 0x800001, e 127"},
        KgCase{std::ldexp(0.5, -128),
               {0x8040, 0x0000},
               "smallest: m 0x400000 (0.5), e -128 (0x80) -> 2^-129, about 1.469368e-39"},
        KgCase{-std::ldexp(0.5, -128), {0x80C0, 0x0000}, "smallest negative: m 0xC00000, e -128"},
        KgCase{0.0, {0x8000, 0x0000}, "0.0: m 0 with the smallest exponent, e -128 (0x80), by this format's choice"}));

TEST(KgRounding, RoundsTheMantissaToNearest) {
    // 0.1 = 0.8 x 2^-3; 0.8 x 2^23 = 6710886.4 -> 6710886 = 0x666666 (down), e -3 (0xFD).
    EXPECT_EQ(KgEncode(0.1).value, (KgWords{0xFD66, 0x6666}));
    EXPECT_EQ(KgDecode(KgWords{0xFD66, 0x6666}), 6710886.0 / 8388608.0 / 8.0);
    // -0.1 carries the negated mantissa: -0x666666 = 0x99999A.
    EXPECT_EQ(KgEncode(-0.1).value, (KgWords{0xFD99, 0x999A}));
    // 0.3 = 0.6 x 2^-1; 0.6 x 2^23 = 5033164.8 -> 5033165 = 0x4CCCCD (up), e -1 (0xFF).
    EXPECT_EQ(KgEncode(0.3).value, (KgWords{0xFF4C, 0xCCCD}));
    // Half a step rounds away from zero: 0.5 + 2^-24 = (0x400000 + 0.5) / 2^23
    // -> m 0x400001, e 0; and its negative -> m -0x400001 = 0xBFFFFF.
    EXPECT_EQ(KgEncode(0.5 + std::ldexp(1.0, -24)).value, (KgWords{0x0040, 0x0001}));
    EXPECT_EQ(KgEncode(-0.5 - std::ldexp(1.0, -24)).value, (KgWords{0x00BF, 0xFFFF}));
    // 1 - 2^-25 = 0.99999997 x 2^0; x 2^23 = 8388607.75 -> 8388608 = 2^23 is no
    // mantissa: it becomes 0x400000 with the exponent one up, i.e. 1.0.
    EXPECT_EQ(KgEncode(1.0 - std::ldexp(1.0, -25)).value, (KgWords{0x0140, 0x0000}));
    // Just below the smallest magnitude, rounding up reaches it: (1 - 2^-26) x 2^-129.
    EXPECT_EQ(KgEncode(std::ldexp(1.0 - std::ldexp(1.0, -26), -129)).value, (KgWords{0x8040, 0x0000}));
}

TEST(KgRange, RefusesWhatRoundsOutsideTheRange) {
    const std::string range = "KG takes 0 and magnitudes from 1.469368e-39 to 1.701412e+38";
    EXPECT_EQ(KgLargest(), std::ldexp(8388607.0, 104));
    EXPECT_EQ(KgSmallest(), std::ldexp(1.0, -129));
    // 2^127 = 0.5 x 2^128: e 128 does not fit 8 bits.
    EXPECT_EQ(KgEncode(std::ldexp(1.0, 127)).error, "too large: " + range);
    EXPECT_EQ(KgEncode(-std::ldexp(1.0, 127)).error, "too large: " + range);
    // The largest plus half a mantissa step rounds up to 2^127.
    EXPECT_EQ(KgEncode(KgLargest() + std::ldexp(1.0, 103)).error, "too large: " + range);
    // 2^-130 = 0.5 x 2^-129: e -129 does not fit.
    EXPECT_EQ(KgEncode(std::ldexp(1.0, -130)).error, "too small: " + range);
    EXPECT_EQ(KgEncode(-1e-39).error, "too small: " + range);
    EXPECT_EQ(KgEncode(std::nan("")).error, "not a number: " + range);
    EXPECT_EQ(KgEncode(HUGE_VAL).error, "not a number: " + range);
}

TEST(KgZero, EncodesOneWayAndDecodesFromAnyExponent) {
    EXPECT_EQ(KgEncode(-0.0).value, kKgZero);
    EXPECT_EQ(KgDecode(KgWords{0x0000, 0x0000}), 0.0);
    EXPECT_EQ(KgDecode(KgWords{0x7F00, 0x0000}), 0.0);
    EXPECT_EQ(KgDecode(KgWords{0x8000, 0x0000}), 0.0);
}

TEST(KgDecode, TakesPairsThatAreNotNormalized) {
    // m -0x800000 (-1.0), e 0 -> -1.0; the encoder writes -1.0 as 0x01C0 0x0000.
    EXPECT_EQ(KgDecode(KgWords{0x0080, 0x0000}), -1.0);
    // m 0x000001, e 0 -> 2^-23.
    EXPECT_EQ(KgDecode(KgWords{0x0000, 0x0001}), std::ldexp(1.0, -23));
    // m -0x800000, e 127 -> -2^127, beyond what the encoder writes; shown anyway.
    EXPECT_EQ(KgDecode(KgWords{0x7F80, 0x0000}), -std::ldexp(1.0, 127));
    EXPECT_EQ(WordsToText(Format::KG, std::vector<std::uint16_t>{0x7F80, 0x0000}).value, "-1.701412e+38");
    // m 1, e -128 -> 2^-151, below the smallest normalized magnitude.
    EXPECT_EQ(KgDecode(KgWords{0x8000, 0x0001}), std::ldexp(1.0, -151));
}

}  // namespace
}  // namespace oxak7::s5data
