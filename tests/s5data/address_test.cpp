// Gate addresses as users type them: the forms accepted, each refusal and the
// rule it names, and the driver's texts and block reads made from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s5data/address.h"

namespace oxak7::s5data {
namespace {

// One input that must parse, with the record it gives, the digit text DriverText makes (three
// digits of DB, three of word, two of bit when there is one) and FriendlyText's DBn form. The
// digit text carries only the first word of a range: "DB3.DW100-101" gives "003100".
struct AcceptedCase {
    std::string text;
    // Fields in the order the cases give them: DB, word, bit with -1 for a whole word, and the
    // number of words. A range counts both ends, so "DB10.DW0-20" has 21.
    Address address;
    std::string driverText;
    std::string friendlyText;
};

class AcceptedAddress : public ::testing::TestWithParam<AcceptedCase> {};

// Checks the parse, both texts and then the round trip, so a change to FriendlyText that
// ParseAddress cannot read back fails here even when the first checks pass.
TEST_P(AcceptedAddress, GivesTheRecordAndTheDriversText) {
    const AcceptedCase& c = GetParam();
    const Result<Address> parsed = ParseAddress(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value, c.address);
    EXPECT_EQ(DriverText(parsed.value), c.driverText);
    EXPECT_EQ(FriendlyText(parsed.value), c.friendlyText);
    // The friendly text reads back as the same address.
    const Result<Address> again = ParseAddress(FriendlyText(parsed.value));
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.value, c.address);
}

// Digit forms pass through DriverText unchanged, while letters in any case and leading zeros all
// come out as DB10.DW6. The limits show the top of each range: DB 255, word 254, bit 15. A bit
// form uses D, not DW, and words 0 to 254 (255 words) is the longest range.
INSTANTIATE_TEST_SUITE_P(Forms, AcceptedAddress,
                         ::testing::Values(AcceptedCase{"010006", {10, 6, -1, 1}, "010006", "DB10.DW6"},
                                           AcceptedCase{"01000603", {10, 6, 3, 1}, "01000603", "DB10.D6.3"},
                                           AcceptedCase{"000000", {0, 0, -1, 1}, "000000", "DB0.DW0"},
                                           AcceptedCase{"255254", {255, 254, -1, 1}, "255254", "DB255.DW254"},
                                           AcceptedCase{"25525415", {255, 254, 15, 1}, "25525415", "DB255.D254.15"},
                                           AcceptedCase{"00000000", {0, 0, 0, 1}, "00000000", "DB0.D0.0"},
                                           AcceptedCase{"DB10.DW6", {10, 6, -1, 1}, "010006", "DB10.DW6"},
                                           AcceptedCase{"db10.dw6", {10, 6, -1, 1}, "010006", "DB10.DW6"},
                                           AcceptedCase{"Db10.dW6", {10, 6, -1, 1}, "010006", "DB10.DW6"},
                                           AcceptedCase{"DB010.DW006", {10, 6, -1, 1}, "010006", "DB10.DW6"},
                                           AcceptedCase{"DB255.DW254", {255, 254, -1, 1}, "255254", "DB255.DW254"},
                                           AcceptedCase{"DB10.D6.3", {10, 6, 3, 1}, "01000603", "DB10.D6.3"},
                                           AcceptedCase{"db10.d6.3", {10, 6, 3, 1}, "01000603", "DB10.D6.3"},
                                           AcceptedCase{"DB0.D254.15", {0, 254, 15, 1}, "00025415", "DB0.D254.15"},
                                           AcceptedCase{"DB10.DW0-20", {10, 0, -1, 21}, "010000", "DB10.DW0-20"},
                                           AcceptedCase{"DB10.DW0-254", {10, 0, -1, 255}, "010000", "DB10.DW0-254"},
                                           AcceptedCase{"DB3.DW100-101", {3, 100, -1, 2}, "003100", "DB3.DW100-101"},
                                           // A range of one word is that word.
                                           AcceptedCase{"DB10.DW5-5", {10, 5, -1, 1}, "010005", "DB10.DW5"}));

struct RefusedCase {
    std::string text;
    std::string reason;  // the whole reason the user sees
};

class RefusedAddress : public ::testing::TestWithParam<RefusedCase> {};

// Only the error text is compared, so any change of wording in ParseAddress must be matched in
// these cases.
TEST_P(RefusedAddress, NamesTheRule) {
    const RefusedCase& c = GetParam();
    const Result<Address> parsed = ParseAddress(c.text);
    EXPECT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error, c.reason);
}

// The bare shape message means the input fits no form. A prefix names what was seen first: "empty
// address", "N digits" when the input is digits only but not 6 or 8 of them, or "blanks".
// "01000012abc" mixes digits and letters, so it gets no count.
const std::string kShape = "expected 6 or 8 digits or DBn.DWm, DBn.Dm.b, DBn.DWm-k (DDDWWW is a word, DDDWWWBB a bit)";

// Range checks come after the shape: "30030099" breaks DB and bit but names only DB, and
// "DB10.DW255-256" names the start word 255 before the end. A number is reported as typed, so
// "DB99999999999" shows all its digits. Blanks are refused wherever they are, a newline included.
// Signs, hex, a letter O for zero, a comma, a bit range and a bit without its number all get the
// bare shape.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedAddress,
    ::testing::Values(RefusedCase{"", "empty address: " + kShape},
                      // The driver itself would read these as DB1 word 5 bit 1 and as a bit
                      // address: only exactly 6 or 8 digits pass.
                      RefusedCase{"0010051", "7 digits: " + kShape}, RefusedCase{"01000012abc", kShape},
                      RefusedCase{"01000", "5 digits: " + kShape}, RefusedCase{"010006000", "9 digits: " + kShape},
                      RefusedCase{"256000", "DB 256 is out of range: DB 0 to 255"},
                      RefusedCase{"999000", "DB 999 is out of range: DB 0 to 255"},
                      RefusedCase{"010255", "word 255 is out of range: word 0 to 254"},
                      RefusedCase{"01000616", "bit 16 is out of range: bit 0 to 15"},
                      RefusedCase{"01000699", "bit 99 is out of range: bit 0 to 15"},
                      // The first rule broken is named, in the driver's order.
                      RefusedCase{"30030099", "DB 300 is out of range: DB 0 to 255"},
                      RefusedCase{"01099916", "word 999 is out of range: word 0 to 254"},
                      RefusedCase{"010006 3", "blanks are not allowed in an address: " + kShape},
                      RefusedCase{"010006  ", "blanks are not allowed in an address: " + kShape},
                      RefusedCase{" DB10.DW6", "blanks are not allowed in an address: " + kShape},
                      RefusedCase{"DB10.DW6\n", "blanks are not allowed in an address: " + kShape},
                      RefusedCase{"DB 10.DW6", "blanks are not allowed in an address: " + kShape},
                      RefusedCase{"DB256.DW0", "DB 256 is out of range: DB 0 to 255"},
                      RefusedCase{"DB99999999999.DW0", "DB 99999999999 is out of range: DB 0 to 255"},
                      RefusedCase{"DB10.DW255", "word 255 is out of range: word 0 to 254"},
                      RefusedCase{"DB10.D255.0", "word 255 is out of range: word 0 to 254"},
                      RefusedCase{"DB10.D6.16", "bit 16 is out of range: bit 0 to 15"},
                      RefusedCase{"DB10.DW0-255", "word 255 is out of range: word 0 to 254"},
                      RefusedCase{"DB10.DW255-256", "word 255 is out of range: word 0 to 254"},
                      RefusedCase{"DB10.DW20-10", "range DW20-10 ends before it starts"}, RefusedCase{"DB10", kShape},
                      RefusedCase{"DB10.", kShape}, RefusedCase{"DB10.DW", kShape}, RefusedCase{"DB.DW6", kShape},
                      RefusedCase{"DB10.DX6", kShape}, RefusedCase{"DB10.DW6.3", kShape},
                      RefusedCase{"DB10.D6", kShape}, RefusedCase{"DB10.D6.", kShape},
                      RefusedCase{"DB10.D6.3-4", kShape}, RefusedCase{"DB10.DW-5", kShape},
                      RefusedCase{"DB10.DW+5", kShape}, RefusedCase{"DB10.DW6-", kShape},
                      RefusedCase{"DB10.DW6-7-8", kShape}, RefusedCase{"DB10.DW6x", kShape},
                      RefusedCase{"DB1O.DW6", kShape}, RefusedCase{"DB10,DW6", kShape}, RefusedCase{"M10.0", kShape},
                      RefusedCase{"-10006", kShape}, RefusedCase{"0x1234", kShape}));

// With no limit given, a full 255-word range stays one read. With a limit of 100, words 0 to 254
// become reads of 100, 100 and 55, each starting where the last one ended. Twenty words at word 7
// with limit 10 give exactly two reads and no empty third, while 21 words add a one-word read at
// word 27.
TEST(BlockReads, ARangeSplitsIntoReadsOfAtMostTheLimit) {
    const Address range{10, 0, -1, 255};
    EXPECT_EQ(SplitIntoBlockReads(range), (std::vector<Address>{range}));
    EXPECT_EQ(SplitIntoBlockReads(range, 100),
              (std::vector<Address>{{10, 0, -1, 100}, {10, 100, -1, 100}, {10, 200, -1, 55}}));
    EXPECT_EQ(SplitIntoBlockReads(Address{10, 7, -1, 20}, 10),
              (std::vector<Address>{{10, 7, -1, 10}, {10, 17, -1, 10}}));
    EXPECT_EQ(SplitIntoBlockReads(Address{10, 7, -1, 21}, 10),
              (std::vector<Address>{{10, 7, -1, 10}, {10, 17, -1, 10}, {10, 27, -1, 1}}));
}

// A single word, even the last one at 254, or a bit is returned as it stands, with its bit number
// kept.
TEST(BlockReads, AWordOrABitIsOneRead) {
    EXPECT_EQ(SplitIntoBlockReads(Address{4, 254, -1, 1}), (std::vector<Address>{{4, 254, -1, 1}}));
    EXPECT_EQ(SplitIntoBlockReads(Address{4, 3, 15, 1}), (std::vector<Address>{{4, 3, 15, 1}}));
}

// An empty string means the value fits. A two-word value at word 254 would need word 255, past the
// top. A 10-word range holds five two-word values, but 9 words leave one over, and a bit can only
// hold a one-word value.
TEST(WordsFit, ATwoWordValueNeedsItsSecondWord) {
    EXPECT_EQ(CheckWordsFit(Address{1, 254, -1, 1}, 1), "");
    EXPECT_EQ(CheckWordsFit(Address{1, 253, -1, 1}, 2), "");
    EXPECT_EQ(CheckWordsFit(Address{1, 254, -1, 1}, 2), "a value of 2 words at word 254 needs word 255: word 0 to 254");
    EXPECT_EQ(CheckWordsFit(Address{1, 0, -1, 10}, 2), "");
    EXPECT_EQ(CheckWordsFit(Address{1, 0, -1, 9}, 2), "a range of 9 words holds no whole number of values of 2 words");
    EXPECT_EQ(CheckWordsFit(Address{1, 0, 3, 1}, 2), "a bit holds no value of 2 words");
    EXPECT_EQ(CheckWordsFit(Address{1, 0, 3, 1}, 1), "");
}

}  // namespace
}  // namespace oxak7::s5data
