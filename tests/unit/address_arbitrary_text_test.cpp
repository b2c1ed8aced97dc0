// Address texts of every length from 0 to 64 bytes, of arbitrary byte
// values. Each text sits in a heap block of exactly its size, so the
// sanitizer build catches any read past its terminator. The checks compare
// against the C library's own "%03u" / "%02u" conversions on the text cut to
// 11 characters and blank-filled to 9.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "oxak7/oxak7.h"

namespace {

using testlog::Line;

constexpr int kLongestText = 64;
constexpr int kTextsPerLength = 40;
constexpr std::size_t kCutLength = 11;

struct Outcome {
    std::int32_t result;
    GateAddress after;
    std::vector<Line> log;
};

// The text in a heap block of exactly length + 1 bytes.
std::unique_ptr<char[]> ExactlySized(const std::string& bytes) {
    std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), text.get());
    text[bytes.size()] = '\0';
    return text;
}

Outcome RunCheck(std::uint32_t command, const std::string& bytes, std::int32_t gateType, std::int32_t blockSize) {
    const std::unique_ptr<char[]> text = ExactlySized(bytes);
    GateAddress address{text.get(), 0, gateType, blockSize, -99, -99, -99, -99, -99};
    OxaRequest request{nullptr, command, 0, 0, &address};
    testlog::Clear();
    Outcome outcome{OxaMain(&request), address, testlog::Lines()};
    return outcome;
}

// What the parse must log for a text that passed the character check, or ""
// when it accepts; the values come from the C library's conversions.
std::string ExpectedParseLine(const std::string& bytes, GateAddress& expected) {
    std::string filled = bytes.substr(0, kCutLength);
    if (filled.size() < 9) filled.resize(9, ' ');
    unsigned db = 0, word = 0, bit = 0;
    std::sscanf(filled.c_str(), "%03u", &db);
    if (db > 255) return "OXAK7> Parse() Illegal DB number";
    expected.dbNumber = static_cast<std::int32_t>(db);
    std::sscanf(filled.c_str() + 3, "%03u", &word);
    if (word > 254) return "OXAK7> Parse() Illegal nibble address";
    expected.wordAddress = static_cast<std::int32_t>(word);
    if (filled[6] == ' ' && filled[7] == ' ') {
        expected.bitNumber = -1;
        return "";
    }
    std::sscanf(filled.c_str() + 6, "%02u", &bit);
    if (bit > 15) return "OXAK7> Parse() Illegal bitnumber";
    expected.bitNumber = static_cast<std::int32_t>(bit);
    return "";
}

class ArbitraryText : public DriverTest {
  protected:
    std::mt19937 random_{0x0A5C7u};

    char AnyByte() { return static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random_)); }
    char OneOf(const char* set) {
        const std::string chars(set);
        return chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(random_)];
    }

    // Half the texts are arbitrary throughout; the other half carry
    // characters of the address alphabet in positions 0 to 8 so that they
    // reach the range checks, with arbitrary bytes after them.
    std::string MakeText(int length, bool addressLike) {
        static const char* const kAlphabet[9] = {"012",        "0123456789", "0123456789",  "012",         "0123456789",
                                                 "0123456789", "01 ",        "0123456789 ", "0123456789 x"};
        std::string text;
        for (int position = 0; position < length; ++position) {
            text += addressLike && position < 9 ? OneOf(kAlphabet[position]) : AnyByte();
        }
        return text;
    }
};

TEST_F(ArbitraryText, EveryLengthUpTo64IsParsedWithinItsFirst11Bytes) {
    std::set<unsigned char> seen;
    int accepted = 0, reachedRanges = 0;
    for (int length = 0; length <= kLongestText; ++length) {
        for (int n = 0; n < kTextsPerLength; ++n) {
            const std::string bytes = MakeText(length, n % 2 == 1);
            seen.insert(bytes.begin(), bytes.end());
            SCOPED_TRACE("length " + std::to_string(length) + " case " + std::to_string(n));

            const std::int32_t gateType = n % 3 == 0 ? 6 : n % 7;
            const std::int32_t blockSize = static_cast<std::int32_t>(length * 5 - 20);
            for (std::uint32_t command :
                 {std::uint32_t{OXA_SINGLE_ADDRESS_PARSER}, std::uint32_t{OXA_BLOCK_ADDRESS_PARSER}}) {
                const Outcome outcome = RunCheck(command, bytes, gateType, blockSize);
                ASSERT_TRUE(outcome.result == OXA_DONE || outcome.result == OXA_NOT_DONE);
                ASSERT_EQ(outcome.log.size(), outcome.result == OXA_DONE ? 0u : 1u);

                // A text longer than 11 bytes behaves exactly like its first 11.
                if (bytes.size() > kCutLength) {
                    const Outcome cut = RunCheck(command, bytes.substr(0, kCutLength), gateType, blockSize);
                    EXPECT_EQ(outcome.result, cut.result);
                    EXPECT_EQ(outcome.log, cut.log);
                    EXPECT_EQ(std::memcmp(&outcome.after.dbNumber, &cut.after.dbNumber, 5 * sizeof(std::int32_t)), 0);
                }

                const std::string illegal = "OXAK7> Parse() Illegal character ";
                if (!outcome.log.empty() && outcome.log[0].text.rfind(illegal, 0) == 0) {
                    // Quoted as the host passed it, cut to 11 bytes.
                    const std::string quoted = "'" + bytes.substr(0, kCutLength) + "'";
                    EXPECT_TRUE(outcome.log[0].text.ends_with(quoted)) << outcome.log[0].text;
                    EXPECT_EQ(outcome.after.fixed48, -99);
                    continue;
                }

                ++reachedRanges;
                GateAddress expected = outcome.after;
                const std::string parseLine = ExpectedParseLine(bytes, expected);
                EXPECT_EQ(outcome.after.fixed48, 48);
                EXPECT_EQ(outcome.after.fixed16, 16);
                EXPECT_EQ(outcome.after.dbNumber, expected.dbNumber);
                EXPECT_EQ(outcome.after.wordAddress, expected.wordAddress);
                EXPECT_EQ(outcome.after.bitNumber, expected.bitNumber);
                if (!parseLine.empty()) {
                    EXPECT_EQ(outcome.log, (std::vector<Line>{{8, parseLine}}));
                } else if (outcome.result == OXA_DONE) {
                    ++accepted;
                } else {
                    EXPECT_EQ(outcome.log[0].text.rfind("OXAK7> ", 0), 0u);
                    EXPECT_EQ(outcome.log[0].level, 8);
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), 255u) << "not every byte value 1..255 was fed";
    EXPECT_GT(reachedRanges, 500);
    EXPECT_GT(accepted, 100);
}

}  // namespace
