// The S5 data formats: words to text and back, the ranges each takes and the
// words it refuses, the numeric form and a gate's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "s5data/format.h"

namespace oxak7::s5data {
namespace {

using WordList = std::vector<std::uint16_t>;

// One parameter for TwoWays: a format, the words it spans (one word for every format here but KG,
// which takes two) and the exact text those words show as.
struct TextCase {
    Format format;
    WordList words;
    std::string text;
};

// GoogleTest finds this PrintTo through argument-dependent lookup and uses it to name a failing
// parameter, so a failure reads as the format name and the quoted text rather than a dump of the
// struct's bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << FormatName(c.format) << " '" << c.text << "'"; }

// Pairs that hold both ways: the words show as the text, the text gives the words.
class TwoWays : public ::testing::TestWithParam<TextCase> {};

// Each direction is checked on its own. The ASSERTs stop the test when a Result failed, so neither
// `text.value` nor `words.value` is read from a failed conversion.
TEST_P(TwoWays, WordsShowAsTheTextAndTheTextGivesTheWords) {
    const TextCase& c = GetParam();
    const Result<std::string> text = WordsToText(c.format, c.words);
    ASSERT_TRUE(text.ok()) << text.error;
    EXPECT_EQ(text.value, c.text);
    const Result<WordList> words = TextToWords(c.format, c.text);
    ASSERT_TRUE(words.ok()) << words.error;
    EXPECT_EQ(words.value, c.words);
}

// Worked readings: Default shows decimal and hex together; KY shows the high and low byte, 0x12 =
// 18 and 0x34 = 52 giving "18,52". KC shows printable characters as they are (a blank too), a
// backslash doubled, and other bytes as \xNN, so 0x0D0A gives \x0D\x0A. KT and KZ pad the BCD
// count to three digits ("005.2"). The KG pair 0xFD66 0x6666 holds 0.099999994 yet shows as "0.1".
INSTANTIATE_TEST_SUITE_P(
    Edges, TwoWays,
    ::testing::Values(TextCase{Format::Default, {0x1234}, "4660 0x1234"},
                      TextCase{Format::Default, {0x0000}, "0 0x0000"},
                      TextCase{Format::Default, {0xFFFF}, "65535 0xFFFF"}, TextCase{Format::KH, {0x0000}, "0000"},
                      TextCase{Format::KH, {0xFFFF}, "FFFF"}, TextCase{Format::KH, {0x0A1B}, "0A1B"},
                      TextCase{Format::KF, {0x8000}, "-32768"}, TextCase{Format::KF, {0x7FFF}, "32767"},
                      TextCase{Format::KF, {0xFFFF}, "-1"}, TextCase{Format::KF, {0x0000}, "0"},
                      TextCase{Format::KM, {0x1234}, "00010010 00110100"},
                      TextCase{Format::KM, {0xFFFF}, "11111111 11111111"},
                      TextCase{Format::KM, {0x0000}, "00000000 00000000"}, TextCase{Format::KY, {0x1234}, "18,52"},
                      TextCase{Format::KY, {0xFFFF}, "255,255"}, TextCase{Format::KY, {0x0000}, "0,0"},
                      TextCase{Format::KC, {0x4142}, "AB"}, TextCase{Format::KC, {0x2041}, " A"},
                      TextCase{Format::KC, {0x5C41}, "\\\\A"}, TextCase{Format::KC, {0x0D0A}, "\\x0D\\x0A"},
                      TextCase{Format::KC, {0x7EFF}, "~\\xFF"}, TextCase{Format::KC, {0x7F20}, "\\x7F "},
                      // KT: count in BCD, the time base in bits 12 and 13.
                      TextCase{Format::KT, {0x0123}, "123.0"}, TextCase{Format::KT, {0x1123}, "123.1"},
                      TextCase{Format::KT, {0x2123}, "123.2"}, TextCase{Format::KT, {0x3123}, "123.3"},
                      TextCase{Format::KT, {0x0000}, "000.0"}, TextCase{Format::KT, {0x3999}, "999.3"},
                      TextCase{Format::KT, {0x2005}, "005.2"}, TextCase{Format::KZ, {0x0999}, "999"},
                      TextCase{Format::KZ, {0x0000}, "000"}, TextCase{Format::KZ, {0x0042}, "042"},
                      TextCase{Format::KG, {0x0140, 0x0000}, "1"}, TextCase{Format::KG, {0x01C0, 0x0000}, "-1"},
                      TextCase{Format::KG, {0x0040, 0x0000}, "0.5"}, TextCase{Format::KG, {0xFD66, 0x6666}, "0.1"},
                      TextCase{Format::KG, {0x8000, 0x0000}, "0"}));

// The text comes before the words here because only the text-to-words direction holds: these
// spellings are read but never produced by WordsToText.
struct OneWayCase {
    Format format;
    std::string text;
    WordList words;
};

void PrintTo(const OneWayCase& c, std::ostream* out) { *out << FormatName(c.format) << " '" << c.text << "'"; }

// Other spellings a user may type, read into words.
class OtherSpellings : public ::testing::TestWithParam<OneWayCase> {};

// Only TextToWords is called, since writing these words back gives the canonical text from the
// TwoWays table, not the spelling given here.
TEST_P(OtherSpellings, GiveTheWords) {
    const OneWayCase& c = GetParam();
    const Result<WordList> words = TextToWords(c.format, c.text);
    ASSERT_TRUE(words.ok()) << words.error;
    EXPECT_EQ(words.value, c.words);
}

// Accepted variants: a signed default ("-1" is two's complement 0xFFFF), a leading "+", an upper-
// or lower-case 0x prefix, hex digits in any case, KF "-0" as 0, KM without the blank, KY with
// leading zeros, KC escapes in lower case ("\x0dA" gives 0x0D41), a KT count without padding
// ("5.2" gives 0x2005), and KG in exponent form or as "-0", which gives the same words as zero.
INSTANTIATE_TEST_SUITE_P(
    Input, OtherSpellings,
    ::testing::Values(OneWayCase{Format::Default, "4660", {0x1234}}, OneWayCase{Format::Default, "-1", {0xFFFF}},
                      OneWayCase{Format::Default, "-32768", {0x8000}}, OneWayCase{Format::Default, "0xffff", {0xFFFF}},
                      OneWayCase{Format::Default, "0X1", {0x0001}}, OneWayCase{Format::Default, "+7", {0x0007}},
                      OneWayCase{Format::KH, "fffF", {0xFFFF}}, OneWayCase{Format::KH, "1a", {0x001A}},
                      OneWayCase{Format::KH, "0x1A2B", {0x1A2B}}, OneWayCase{Format::KF, "+32767", {0x7FFF}},
                      OneWayCase{Format::KF, "-0", {0x0000}}, OneWayCase{Format::KM, "0001001000110100", {0x1234}},
                      OneWayCase{Format::KY, "018,052", {0x1234}}, OneWayCase{Format::KC, "\\x41\\x42", {0x4142}},
                      OneWayCase{Format::KC, "\\x0dA", {0x0D41}}, OneWayCase{Format::KT, "5.2", {0x2005}},
                      OneWayCase{Format::KZ, "7", {0x0007}}, OneWayCase{Format::KG, "+1.0", {0x0140, 0x0000}},
                      OneWayCase{Format::KG, "1e0", {0x0140, 0x0000}}, OneWayCase{Format::KG, "-0", {0x8000, 0x0000}}));

// One text a format must refuse, with the whole error message expected for it.
struct RefusedTextCase {
    Format format;
    std::string text;
    std::string reason;
};

void PrintTo(const RefusedTextCase& c, std::ostream* out) { *out << FormatName(c.format) << " '" << c.text << "'"; }

class RefusedText : public ::testing::TestWithParam<RefusedTextCase> {};

// The error is compared as a whole string, so rewording any rule text below changes what these
// cases expect.
TEST_P(RefusedText, NamesTheRange) {
    const RefusedTextCase& c = GetParam();
    const Result<WordList> words = TextToWords(c.format, c.text);
    EXPECT_FALSE(words.ok());
    EXPECT_EQ(words.error, c.reason);
}

// One rule text per format, given for every kind of unreadable or out-of-range input in that
// format, so the message names the accepted range rather than the particular fault.
const std::string kDefaultRule = "default takes 0 to 65535, -32768 to -1 or 0x0000 to 0xFFFF";
const std::string kKhRule = "KH takes 1 to 4 hex digits, 0000 to FFFF";
const std::string kKfRule = "KF takes -32768 to 32767";
const std::string kKmRule = "KM takes 16 binary digits, 8 and 8 with or without a blank (00010010 00110100)";
const std::string kKyRule = "KY takes two bytes 0 to 255 as high,low (18,52)";
const std::string kKcRule = "KC takes two characters (\\xNN for any byte, \\\\ for a backslash)";
const std::string kKtRule = "KT takes count.base: a count 0 to 999 and a time base 0 to 3 (123.2)";
const std::string kKzRule = "KZ takes 0 to 999";
// KG splits its refusals: text that is no number gets kKgRule, while a number outside the range
// gets kKgRange behind a prefix that says why.
const std::string kKgRule = "KG takes a decimal number (-1.5, 0.1, 2.5e-3)";
const std::string kKgRange = "KG takes 0 and magnitudes from 1.469368e-39 to 1.701412e+38";

// Cases worth tracing: "4660 0x1235" is the Default two-part form with halves that disagree (4660
// is 0x1234), so it is refused. KM needs exactly 8 and 8 binary digits, so 15 or 17 digits, a
// blank after 7, a trailing blank or a digit 2 all fail. The C++ literal "\xC3\xA9" is two raw
// non-ASCII bytes, and it is refused just like a raw tab. KT wants a single base digit 0 to 3. For
// KG, 1.8e38 is above 1.701412e+38 and 1e-39 is below 1.469368e-39 in magnitude.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RefusedText,
    ::testing::Values(
        RefusedTextCase{Format::Default, "65536", kDefaultRule},
        RefusedTextCase{Format::Default, "-32769", kDefaultRule},
        RefusedTextCase{Format::Default, "0x10000", kDefaultRule}, RefusedTextCase{Format::Default, "", kDefaultRule},
        RefusedTextCase{Format::Default, "12a", kDefaultRule},
        RefusedTextCase{Format::Default, "4660 0x1235", kDefaultRule},
        RefusedTextCase{Format::Default, "0x", kDefaultRule}, RefusedTextCase{Format::Default, "1.0", kDefaultRule},
        RefusedTextCase{Format::KH, "10000", kKhRule}, RefusedTextCase{Format::KH, "", kKhRule},
        RefusedTextCase{Format::KH, "G", kKhRule}, RefusedTextCase{Format::KH, "-1", kKhRule},
        RefusedTextCase{Format::KH, "0x", kKhRule}, RefusedTextCase{Format::KF, "32768", kKfRule},
        RefusedTextCase{Format::KF, "-32769", kKfRule}, RefusedTextCase{Format::KF, "1.5", kKfRule},
        RefusedTextCase{Format::KF, "", kKfRule}, RefusedTextCase{Format::KF, "+-1", kKfRule},
        RefusedTextCase{Format::KF, "9999999999", kKfRule}, RefusedTextCase{Format::KM, "000100100011010", kKmRule},
        RefusedTextCase{Format::KM, "00010010001101000", kKmRule},
        RefusedTextCase{Format::KM, "0001001 000110100", kKmRule},
        RefusedTextCase{Format::KM, "00010010 0011010 ", kKmRule},
        RefusedTextCase{Format::KM, "00010010 00110102", kKmRule}, RefusedTextCase{Format::KY, "256,0", kKyRule},
        RefusedTextCase{Format::KY, "0,256", kKyRule}, RefusedTextCase{Format::KY, "1,2,3", kKyRule},
        RefusedTextCase{Format::KY, "1,", kKyRule}, RefusedTextCase{Format::KY, "4660", kKyRule},
        RefusedTextCase{Format::KY, "-1,2", kKyRule}, RefusedTextCase{Format::KC, "A", kKcRule},
        RefusedTextCase{Format::KC, "ABC", kKcRule}, RefusedTextCase{Format::KC, "", kKcRule},
        RefusedTextCase{Format::KC, "\\q", kKcRule}, RefusedTextCase{Format::KC, "A\\x4", kKcRule},
        RefusedTextCase{Format::KC, "A\\", kKcRule}, RefusedTextCase{Format::KC, "\xC3\xA9", kKcRule},
        RefusedTextCase{Format::KC, "A\t", kKcRule}, RefusedTextCase{Format::KT, "1000.0", kKtRule},
        RefusedTextCase{Format::KT, "123.4", kKtRule}, RefusedTextCase{Format::KT, "123", kKtRule},
        RefusedTextCase{Format::KT, "123.", kKtRule}, RefusedTextCase{Format::KT, ".2", kKtRule},
        RefusedTextCase{Format::KT, "12.22", kKtRule}, RefusedTextCase{Format::KZ, "1000", kKzRule},
        RefusedTextCase{Format::KZ, "-1", kKzRule}, RefusedTextCase{Format::KZ, "", kKzRule},
        RefusedTextCase{Format::KZ, "9a", kKzRule}, RefusedTextCase{Format::KG, "", kKgRule},
        RefusedTextCase{Format::KG, "1,5", kKgRule}, RefusedTextCase{Format::KG, "one", kKgRule},
        RefusedTextCase{Format::KG, "+-1", kKgRule}, RefusedTextCase{Format::KG, "nan", "not a number: " + kKgRange},
        RefusedTextCase{Format::KG, "-inf", "not a number: " + kKgRange},
        RefusedTextCase{Format::KG, "1.8e38", "too large: " + kKgRange},
        RefusedTextCase{Format::KG, "-1e-39", "too small: " + kKgRange}));

// A single word that is no valid BCD value for the format, with the exact message both conversions
// must give.
struct BadWordCase {
    Format format;
    std::uint16_t word;
    std::string reason;
};

class BadBcd : public ::testing::TestWithParam<BadWordCase> {};

// WordsToText and WordsToValue are both expected to refuse with the same text, which spells the
// word as four hex digits and names a nibble above 9. In KT that nibble can be in the count or in
// the hundreds digit (0x3C00), while the top nibble carries the time base.
TEST_P(BadBcd, IsRefusedNamingTheDigit) {
    const BadWordCase& c = GetParam();
    const WordList words{c.word};
    const Result<std::string> text = WordsToText(c.format, words);
    EXPECT_FALSE(text.ok());
    EXPECT_EQ(text.error, c.reason);
    const Result<double> value = WordsToValue(c.format, words);
    EXPECT_FALSE(value.ok());
    EXPECT_EQ(value.error, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, BadBcd,
    ::testing::Values(BadWordCase{Format::KZ, 0x0A00, "0A00 is not a KZ value: digit A is not BCD (0 to 9)"},
                      BadWordCase{Format::KZ, 0x00F0, "00F0 is not a KZ value: digit F is not BCD (0 to 9)"},
                      BadWordCase{Format::KZ, 0x099B, "099B is not a KZ value: digit B is not BCD (0 to 9)"},
                      BadWordCase{Format::KT, 0x212A, "212A is not a KT value: digit A is not BCD (0 to 9)"},
                      BadWordCase{Format::KT, 0x3C00, "3C00 is not a KT value: digit C is not BCD (0 to 9)"}));

// Worked example: KT 0xC123 keeps bits 12 and 13 (base 0) and count 123, and drops the set bits 14
// and 15.
TEST(BcdFormats, BitsOutsideTheValueAreNotShown) {
    // A timer's bits 14 and 15 and a counter's bits 12 to 15 carry no part of
    // the value; they are left out, not refused.
    EXPECT_EQ(WordsToText(Format::KT, WordList{0xC123}).value, "123.0");
    // In 0xF999 the top nibble is 0b1111: bits 12 and 13 give base 3 and the two bits above them
    // are dropped.
    EXPECT_EQ(WordsToText(Format::KT, WordList{0xF999}).value, "999.3");
    EXPECT_EQ(WordsToText(Format::KZ, WordList{0xF999}).value, "999");
    // For KZ, the whole top nibble is ignored, so 0x1001 reads as count 001.
    EXPECT_EQ(WordsToText(Format::KZ, WordList{0x1001}).value, "001");
}

// WordCount is 2 only for KG. Passing too few words fails with a message that gives the span and
// the count passed, and uses "word" in the singular for 1.
TEST(TwoWordFormats, SayHowManyWordsTheySpan) {
    for (const Format format : AllFormats()) {
        EXPECT_EQ(WordCount(format), format == Format::KG ? 2 : 1) << FormatName(format);
    }
    const WordList oneWord{0x0140};
    EXPECT_EQ(WordsToText(Format::KG, oneWord).error, "KG spans 2 words, 1 given");
    EXPECT_EQ(WordsToValue(Format::KG, oneWord).error, "KG spans 2 words, 1 given");
    EXPECT_EQ(WordsToText(Format::KF, WordList{}).error, "KF spans 1 word, 0 given");
}

// Names match in any case. Every format's name must parse back to that format, and its summary
// must begin with the name, which the loop checks over AllFormats.
TEST(FormatNames, MatchInAnyCaseAndListEveryFormat) {
    EXPECT_EQ(FormatFromName("KF"), Format::KF);
    EXPECT_EQ(FormatFromName("kg"), Format::KG);
    EXPECT_EQ(FormatFromName("Default"), Format::Default);
    EXPECT_EQ(FormatFromName("KX"), std::nullopt);
    EXPECT_EQ(FormatFromName(""), std::nullopt);
    EXPECT_EQ(FormatNameList(), "default, KH, KF, KM, KY, KC, KT, KZ, KG");
    for (const Format format : AllFormats()) {
        EXPECT_EQ(FormatFromName(FormatName(format)), format);
        EXPECT_EQ(FormatSummary(format).substr(0, FormatName(format).size()), FormatName(format));
    }
}

// One exact numeric reading of the words; EXPECT_EQ compares the doubles without tolerance.
struct ValueCase {
    Format format;
    WordList words;
    double value;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << FormatName(c.format) << " " << c.value; }

class Values : public ::testing::TestWithParam<ValueCase> {};

// Words go to a number and that number goes back to the same words, so each case needs the one
// spelling ValueToWords picks.
TEST_P(Values, WordsGiveTheNumberAndTheNumberGivesTheWords) {
    const ValueCase& c = GetParam();
    const Result<double> value = WordsToValue(c.format, c.words);
    ASSERT_TRUE(value.ok()) << value.error;
    EXPECT_EQ(value.value, c.value);
    const Result<WordList> words = ValueToWords(c.format, c.value);
    ASSERT_TRUE(words.ok()) << words.error;
    EXPECT_EQ(words.value, c.words);
}

// KM, KY and KC read the raw word as unsigned (0x4142 = 16706). KT scales the BCD count by its
// base: 0x3123 is 123 x 10 s = 1230.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Values,
    ::testing::Values(ValueCase{Format::Default, {0xFFFF}, 65535}, ValueCase{Format::Default, {0x0000}, 0},
                      ValueCase{Format::KH, {0xFFFF}, 65535}, ValueCase{Format::KF, {0x8000}, -32768},
                      ValueCase{Format::KF, {0x7FFF}, 32767}, ValueCase{Format::KM, {0x1234}, 4660},
                      ValueCase{Format::KY, {0x1234}, 4660}, ValueCase{Format::KC, {0x4142}, 16706},
                      ValueCase{Format::KZ, {0x0999}, 999}, ValueCase{Format::KZ, {0x0000}, 0},
                      // KT as seconds: count x 0.01 s, 0.1 s, 1 s, 10 s.
                      ValueCase{Format::KT, {0x0123}, 1.23}, ValueCase{Format::KT, {0x1123}, 12.3},
                      ValueCase{Format::KT, {0x2123}, 123}, ValueCase{Format::KT, {0x3123}, 1230},
                      ValueCase{Format::KT, {0x3999}, 9990}, ValueCase{Format::KT, {0x0000}, 0},
                      ValueCase{Format::KG, {0x0140, 0x0000}, 1.0}, ValueCase{Format::KG, {0x01C0, 0x0000}, -1.0}));

// ValueToWords picks the finest time base whose rounded count is at most 999: 5 s is 500 steps of
// 0.01 s, while 10 s would be 1000 steps, so it moves up to 100 x 0.1 s.
TEST(ValueSpellings, MoreThanOneSpellingOfAWord) {
    // Negative defaults are two's complement; KT picks the finest time base.
    EXPECT_EQ(ValueToWords(Format::Default, -1).value, WordList{0xFFFF});
    EXPECT_EQ(ValueToWords(Format::Default, -32768).value, WordList{0x8000});
    EXPECT_EQ(ValueToWords(Format::KT, 5).value, WordList{0x0500});      // 500 x 0.01 s
    EXPECT_EQ(ValueToWords(Format::KT, 10).value, WordList{0x1100});     // 100 x 0.1 s
    EXPECT_EQ(ValueToWords(Format::KT, 0.016).value, WordList{0x0002});  // rounded to 0.02 s
    EXPECT_EQ(ValueToWords(Format::KT, 9.996).value, WordList{0x1100});  // 999.6 steps of 0.01 s round past 999
    // 9994 s is 999.4 steps of 10 s and rounds down to 999 in the coarsest base; 9995 would round
    // to 1000 and is refused below.
    EXPECT_EQ(ValueToWords(Format::KT, 9994).value, WordList{0x3999});
    // This reads 0x1100 back as exactly 10.0, which shows that 9.996 above came back as 10 s, not
    // as its input.
    EXPECT_EQ(WordsToValue(Format::KT, WordList{0x1100}).value, 10.0);
}

// A number ValueToWords must refuse, with the exact message expected.
struct RefusedValueCase {
    Format format;
    double value;
    std::string reason;
};

void PrintTo(const RefusedValueCase& c, std::ostream* out) { *out << FormatName(c.format) << " " << c.value; }

class RefusedValue : public ::testing::TestWithParam<RefusedValueCase> {};

// The message is compared in full, so a new wording changes what these cases expect.
TEST_P(RefusedValue, NamesTheRange) {
    const RefusedValueCase& c = GetParam();
    const Result<WordList> words = ValueToWords(c.format, c.value);
    EXPECT_FALSE(words.ok());
    EXPECT_EQ(words.error, c.reason);
}

// For NaN and infinity, every format but KG reports only its range; KG alone says "not a number".
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();
// 9990 is the largest count, 999, times the coarsest base of 10 s.
const std::string kKtSeconds = "KT takes 0 to 9990 seconds (a count 0 to 999 of 0.01 s, 0.1 s, 1 s or 10 s)";

// ValueToWords does not round whole-number formats, so KF 1.5 and KZ 0.5 are refused. Default
// lists both of its ranges because a negative is stored as two's complement. KT 9995 fails because
// 999.5 steps of 10 s round to 1000.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RefusedValue,
    ::testing::Values(
        RefusedValueCase{Format::KF, 32768, "KF takes whole numbers -32768 to 32767"},
        RefusedValueCase{Format::KF, -32769, "KF takes whole numbers -32768 to 32767"},
        RefusedValueCase{Format::KF, 1.5, "KF takes whole numbers -32768 to 32767"},
        RefusedValueCase{Format::KF, kNaN, "KF takes whole numbers -32768 to 32767"},
        RefusedValueCase{Format::KH, -1, "KH takes whole numbers 0 to 65535"},
        RefusedValueCase{Format::KH, 65536, "KH takes whole numbers 0 to 65535"},
        RefusedValueCase{Format::Default, 65536, "default takes whole numbers 0 to 65535 or -32768 to -1"},
        RefusedValueCase{Format::Default, -32769, "default takes whole numbers 0 to 65535 or -32768 to -1"},
        RefusedValueCase{Format::KM, kInfinity, "KM takes whole numbers 0 to 65535"},
        RefusedValueCase{Format::KZ, 1000, "KZ takes whole numbers 0 to 999"},
        RefusedValueCase{Format::KZ, -1, "KZ takes whole numbers 0 to 999"},
        RefusedValueCase{Format::KZ, 0.5, "KZ takes whole numbers 0 to 999"},
        RefusedValueCase{Format::KT, 9995, kKtSeconds}, RefusedValueCase{Format::KT, -0.01, kKtSeconds},
        RefusedValueCase{Format::KT, kNaN, kKtSeconds}, RefusedValueCase{Format::KT, kInfinity, kKtSeconds},
        RefusedValueCase{Format::KG, kNaN, "not a number: " + kKgRange},
        RefusedValueCase{Format::KG, 1e39, "too large: " + kKgRange}));

// A Scale holds a factor and an offset: the shown value is raw x factor + offset, and
// ScaledValueToWords divides the offset-removed value by the factor, rounds it for whole-number
// formats, and only then checks the raw range.
TEST(Scale, RawTimesFactorPlusOffsetAndBack) {
    const Scale tenths{0.1, -50};
    // KF 250 -> 250 x 0.1 - 50 = -25.
    const Result<double> value = WordsToScaledValue(Format::KF, tenths, WordList{0x00FA});
    ASSERT_TRUE(value.ok()) << value.error;
    // EXPECT_DOUBLE_EQ is used because 250 x 0.1 - 50 in binary floating point need not be exactly
    // -25.
    EXPECT_DOUBLE_EQ(value.value, -25.0);
    EXPECT_EQ(ScaledValueToWords(Format::KF, tenths, -25).value, WordList{0x00FA});
    // Whole-number formats take the nearest raw value: -24.96 -> 250.4 -> 250.
    EXPECT_EQ(ScaledValueToWords(Format::KF, tenths, -24.96).value, WordList{0x00FA});
    // (-24.94 + 50) / 0.1 = 250.6, which rounds to 251 = 0x00FB.
    EXPECT_EQ(ScaledValueToWords(Format::KF, tenths, -24.94).value, WordList{0x00FB});
    // The range is the raw range: 32768 x 0.1 - 50 = 3226.8 is too large.
    EXPECT_EQ(ScaledValueToWords(Format::KF, tenths, 3226.8).error, "KF takes whole numbers -32768 to 32767");
    // (3226.7 + 50) / 0.1 = 32767, the largest KF raw value, which is 0x7FFF.
    EXPECT_EQ(ScaledValueToWords(Format::KF, tenths, 3226.7).value, WordList{0x7FFF});
    // KG keeps the fraction: (2.5 - 1) / 3 = 0.5.
    EXPECT_EQ(ScaledValueToWords(Format::KG, Scale{3, 1}, 2.5).value, (WordList{0x0040, 0x0000}));
    // A default Scale leaves the value unchanged: 1234 shows as 1234.
    EXPECT_EQ(ApplyScale(Scale{}, 1234), 1234);
}

// With a factor of 0 every raw value shows as the offset alone, so no raw value can be recovered
// and both calls refuse.
TEST(Scale, AFactorOfZeroCannotBeUndone) {
    EXPECT_EQ(RemoveScale(Scale{0, 5}, 5).error, "a scale factor of 0 cannot be undone");
    EXPECT_EQ(ScaledValueToWords(Format::KF, Scale{0, 5}, 5).error, "a scale factor of 0 cannot be undone");
    // 1e300 / 1e-300 overflows to infinity, so RemoveScale refuses it even though the factor is
    // not zero.
    EXPECT_EQ(RemoveScale(Scale{1e-300, 0}, 1e300).error, "the value is not a finite number once unscaled");
}

}  // namespace
}  // namespace oxak7::s5data
