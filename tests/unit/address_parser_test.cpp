// SingleAddressParser and BlockAddressParser through OxaMain: the address
// text, the value ranges, the gate rules, the log line of every refusal and
// which output fields each refusal leaves written.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "oxak7/oxak7.h"

namespace {

using testlog::Line;

// Every output field starts with this value, so a test can tell a field the parse wrote from one
// it left alone. No value the parse stores (0 to 255, -1, 48, 16) equals it.
constexpr std::int32_t kSentinel = 0x5EE5EE5E;
// The host field is an input. Check() requires it to come back unchanged, so a parse that writes
// into it fails every test.
constexpr std::int32_t kHostField = 0x7ABC0123;
// The bit number stored when positions 6 and 7 name no bit: the text ends after six characters, or
// holds two blanks there (the "six characters" and "two blanks" cases).
constexpr std::int32_t kWholeWord = -1;

// The return code, a copy of the address record taken after the call, and the log lines written
// between testlog::Clear() and the end of the call.
struct Outcome {
    std::int32_t result;
    GateAddress after;
    std::vector<Line> log;
};

// A fixture for one parse through OxaMain. Every call also proves that the parse writes only
// output fields and makes no platform call.
class AddressParserTest : public DriverTest {
  protected:
    // Runs one address check on a record whose output fields hold a sentinel.
    Outcome Check(std::uint32_t command, const std::string& text, std::int32_t gateType = 0,
                  std::int32_t blockSize = 1) {
        // The four inputs come first: text, host, gate type and block size. The five output fields
        // follow, starting at dbNumber, and all hold the sentinel.
        GateAddress address{text.c_str(), kHostField, gateType,  blockSize, kSentinel,
                            kSentinel,    kSentinel,  kSentinel, kSentinel};
        // The 9 and 55 only need to be recognisable. The copy in `before` lets the memcmp below
        // prove that OxaMain writes nothing into the request itself.
        OxaRequest request{nullptr, command, 9, 55, &address};
        const OxaRequest before = request;
        testlog::Clear();
        Outcome outcome{OxaMain(&request), address, testlog::Lines()};
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0) << "request record written";
        // Compares the pointer, not the characters, so the record must keep pointing at the
        // caller's own buffer.
        EXPECT_EQ(address.text, text.c_str());
        EXPECT_EQ(address.host, kHostField);
        EXPECT_EQ(address.gateType, gateType);
        EXPECT_EQ(address.blockSize, blockSize);
        // Checking an address is pure text work, so any recorded platform call fails the test.
        EXPECT_TRUE(fake::Calls().empty()) << "an address check touched the platform";
        return outcome;
    }
};

// Also checks fixed48 and fixed16, because the parse writes them before any range check. The
// Refused table shows them set even when the DB number is refused.
void ExpectParsed(const GateAddress& address, std::int32_t db, std::int32_t word, std::int32_t bit) {
    EXPECT_EQ(address.dbNumber, db);
    EXPECT_EQ(address.wordAddress, word);
    EXPECT_EQ(address.bitNumber, bit);
    EXPECT_EQ(address.fixed48, 48);
    EXPECT_EQ(address.fixed16, 16);
}

// Every refusal in this file logs exactly one line, at level 8. An accepted check logs nothing.
std::vector<Line> NoLines() { return {}; }
std::vector<Line> OneLine(const std::string& text) { return {{8, text}}; }

// "minus7" for -7, so that every value makes a valid test name.
std::string NameOfValue(const char* prefix, std::int64_t value) {
    // Negates in 64 bits, so INT_MIN becomes "minus2147483648" without overflowing int32. For
    // example, -1 with prefix "size" gives "sizeminus1".
    return std::string(prefix) + (value < 0 ? "minus" : "") + std::to_string(value < 0 ? -value : value);
}

// Test parameter names may hold only letters, digits and underscores. Each other character becomes
// '_', so "DB digits 255" names the case "DB_digits_255".
template <typename Case>
std::string NameOfCase(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// ---------------------------------------------------------------------------
// Accepted texts

struct AcceptedCase {
    const char* name;
    std::string text;
    std::int32_t db, word, bit;
};

// The layout is three DB digits, three word digits, then the bit at positions 6 and 7. A blank at
// 6 moves the two bit digits to 7 and 8, since the conversion skips leading blanks: "010020 05"
// gives bit 5, and "0100201 7" reads "1 " as bit 1. Only the first 11 bytes count, so
// "01002012345" gives bit 12 and the 200 trailing 'Q's change nothing.
const AcceptedCase kAccepted[] = {
    {"bit 10", "01002010", 10, 20, 10},
    {"six characters", "010020", 10, 20, kWholeWord},
    {"two blanks", "010020  ", 10, 20, kWholeWord},
    {"lone 1", "0100201", 10, 20, 1},
    {"zero five", "01002005", 10, 20, 5},
    {"blank five", "010020 5", 10, 20, 5},
    {"lone 0", "0100200", 10, 20, 0},
    {"one then blank", "0100201 ", 10, 20, 1},
    {"one blank digit", "0100201 7", 10, 20, 1},
    {"highest values", "25525415", 255, 254, 15},
    {"lowest values", "00000000", 0, 0, 0},
    {"DB digits 255", "25500000", 255, 0, 0},
    {"word digits 254", "00025400", 0, 254, 0},
    {"blank then 05", "010020 05", 10, 20, 5},
    {"blank then 15", "010020 15", 10, 20, 15},
    {"blank five then letter", "010020 5x", 10, 20, 5},
    {"three letters after", "01002010xyz", 10, 20, 10},
    {"digits after two bit digits", "01002012345", 10, 20, 12},
    {"arbitrary bytes after blanks", std::string("010020  \xFF\x01%"), 10, 20, kWholeWord},
    {"long text cut to 11", "01002010" + std::string(200, 'Q'), 10, 20, 10},
};

// Makes failure messages show the case's name instead of the bytes of the struct.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public AddressParserTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(Accepted, BothChecksStoreTheValuesWithoutALogLine) {
    const AcceptedCase& c = GetParam();
    // Gate type 0 accepts a whole-word address in SingleParse and type 6 accepts a bit address
    // (see kGateTypes). Each case is thus one that the single check accepts.
    const std::int32_t gateType = c.bit == kWholeWord ? 0 : 6;

    const Outcome single = Check(OXA_SINGLE_ADDRESS_PARSER, c.text, gateType);
    EXPECT_EQ(single.result, OXA_DONE);
    ExpectParsed(single.after, c.db, c.word, c.bit);
    EXPECT_TRUE(single.log.empty());

    // Uses the default block size of 1, which is in range. The block check refuses only bit
    // addresses, and only after the parse has stored the values, which is why ExpectParsed runs on
    // both branches.
    const Outcome block = Check(OXA_BLOCK_ADDRESS_PARSER, c.text, gateType);
    ExpectParsed(block.after, c.db, c.word, c.bit);
    if (c.bit == kWholeWord) {
        EXPECT_EQ(block.result, OXA_DONE);
        EXPECT_TRUE(block.log.empty());
    } else {
        EXPECT_EQ(block.result, OXA_NOT_DONE);
        EXPECT_EQ(block.log, OneLine("OXAK7> BlockParse() digital gates not allowed as block"));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Accepted, ::testing::ValuesIn(kAccepted), NameOfCase<AcceptedCase>);

// ---------------------------------------------------------------------------
// Refusals of the text

// How far the parse got before the refusal: which output fields it wrote.
enum class Written { Nothing, FixedValues, AlsoDbNumber, AlsoWordAddress };

struct RefusedCase {
    const char* name;
    std::string text;
    std::string line;
    // How far the parse got before the refusal, which decides which output fields hold values
    // rather than the sentinel.
    Written written;
    std::int32_t db, word;  // the values written, where written
};

// The character check runs before anything is written, and its line names the first bad position.
// An empty text fails at 0 and a three-digit text at 3, its end. The quote shows the text
// unchanged, format characters included, cut to 11 bytes. The range checks then run in order, DB
// above 255, word above 254, bit above 15, and each refusal keeps only the fields stored before
// it. " 51" reads as 51 because the leading blank is skipped.
const RefusedCase kRefused[] = {
    {"empty text", "", "OXAK7> Parse() Illegal character 0 in ''", Written::Nothing, 0, 0},
    {"3 at position 0", "31002010", "OXAK7> Parse() Illegal character 0 in '31002010'", Written::Nothing, 0, 0},
    {"letter at position 1", "0A002010", "OXAK7> Parse() Illegal character 1 in '0A002010'", Written::Nothing, 0, 0},
    {"three digits", "010", "OXAK7> Parse() Illegal character 3 in '010'", Written::Nothing, 0, 0},
    {"3 at position 3", "01030010", "OXAK7> Parse() Illegal character 3 in '01030010'", Written::Nothing, 0, 0},
    {"four digits", "0100", "OXAK7> Parse() Illegal character 4 in '0100'", Written::Nothing, 0, 0},
    {"blank at position 5", "01002 10", "OXAK7> Parse() Illegal character 5 in '01002 10'", Written::Nothing, 0, 0},
    {"2 at position 6", "01002020", "OXAK7> Parse() Illegal character 6 in '01002020'", Written::Nothing, 0, 0},
    {"tab at position 6", "010020\t5", "OXAK7> Parse() Illegal character 6 in '010020\t5'", Written::Nothing, 0, 0},
    {"letter at position 7", "0100201a", "OXAK7> Parse() Illegal character 7 in '0100201a'", Written::Nothing, 0, 0},
    {"high byte at position 0",
     "\xFF"
     "1002010",
     "OXAK7> Parse() Illegal character 0 in '\xFF"
     "1002010'",
     Written::Nothing, 0, 0},
    {"format characters", "%s%n%d", "OXAK7> Parse() Illegal character 0 in '%s%n%d'", Written::Nothing, 0, 0},
    {"long text quoted cut", "01002020" + std::string(100, 'Z'), "OXAK7> Parse() Illegal character 6 in '01002020ZZZ'",
     Written::Nothing, 0, 0},
    {"DB digits 256", "25600000", "OXAK7> Parse() Illegal DB number", Written::FixedValues, 0, 0},
    {"DB digits 299", "29900000", "OXAK7> Parse() Illegal DB number", Written::FixedValues, 0, 0},
    {"word digits 255", "01025500", "OXAK7> Parse() Illegal nibble address", Written::AlsoDbNumber, 10, 0},
    {"word digits 299", "01029900", "OXAK7> Parse() Illegal nibble address", Written::AlsoDbNumber, 10, 0},
    {"bit 16", "01002016", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
    {"bit 17", "01002017", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
    {"bit 18", "01002018", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
    {"bit 19", "01002019", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
    {"blank 5 1 reads 51", "010020 51", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
    {"blank 1 6 reads 16", "010020 16", "OXAK7> Parse() Illegal bitnumber", Written::AlsoWordAddress, 10, 20},
};

// Makes failure messages show the case's name instead of the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public AddressParserTest, public ::testing::WithParamInterface<RefusedCase> {};

// Both commands refuse a bad text with the same Parse() line whatever the gate type. The text is
// judged before any gate or block rule is applied.
TEST_P(Refused, BothChecksLogOneLineAndKeepWhatWasWrittenBefore) {
    const RefusedCase& c = GetParam();
    for (std::uint32_t command : {std::uint32_t{OXA_SINGLE_ADDRESS_PARSER}, std::uint32_t{OXA_BLOCK_ADDRESS_PARSER}}) {
        SCOPED_TRACE(command);
        for (std::int32_t gateType : {0, 6}) {
            const Outcome outcome = Check(command, c.text, gateType);
            EXPECT_EQ(outcome.result, OXA_NOT_DONE);
            EXPECT_EQ(outcome.log, OneLine(c.line));

            const GateAddress& a = outcome.after;
            const bool fixed = c.written != Written::Nothing;
            EXPECT_EQ(a.fixed48, fixed ? 48 : kSentinel);
            EXPECT_EQ(a.fixed16, fixed ? 16 : kSentinel);
            const bool db = c.written == Written::AlsoDbNumber || c.written == Written::AlsoWordAddress;
            EXPECT_EQ(a.dbNumber, db ? c.db : kSentinel);
            EXPECT_EQ(a.wordAddress, c.written == Written::AlsoWordAddress ? c.word : kSentinel);
            // Even a refusal of the bit range leaves the bit number as the sentinel: a bit is
            // stored only once it has passed its range check.
            EXPECT_EQ(a.bitNumber, kSentinel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Refused, ::testing::ValuesIn(kRefused), NameOfCase<RefusedCase>);

// ---------------------------------------------------------------------------
// SingleParse: the gate type against whole word and bit

constexpr const char* kAnalog = "OXAK7> SingleParse() Gate type should be analog 16-bit";
// The line logged when a bit address meets a gate type that does not accept bits.
constexpr const char* kDigital = "OXAK7> SingleParse() Gate type should be DIGITAL";

struct GateTypeCase {
    std::int32_t gateType;
    bool wordAccepted;
    bool bitAccepted;
};

// The word form is accepted for types 0, 1, 2, 4 and 5, the bit form only for 6. Types 3 and 7
// refuse both. 262 (256 + 6) is refused although its low byte is 6, so the whole int is compared.
const GateTypeCase kGateTypes[] = {
    {0, true, false},   {1, true, false},        {2, true, false},        {4, true, false},
    {5, true, false},   {6, false, true},        {3, false, false},       {7, false, false},
    {-1, false, false}, {256 + 6, false, false}, {INT_MIN, false, false}, {INT_MAX, false, false},
};

void PrintTo(const GateTypeCase& c, std::ostream* os) { *os << "gate type " << c.gateType; }

class GateType : public AddressParserTest, public ::testing::WithParamInterface<GateTypeCase> {};

TEST_P(GateType, SingleParseJudgesWordAndBitGates) {
    const GateTypeCase& c = GetParam();

    // "007123  " parses to DB 7, word 123, whole word. The fields are stored even when the gate
    // type is then refused.
    const Outcome whole = Check(OXA_SINGLE_ADDRESS_PARSER, "007123  ", c.gateType);
    ExpectParsed(whole.after, 7, 123, kWholeWord);
    EXPECT_EQ(whole.result, c.wordAccepted ? OXA_DONE : OXA_NOT_DONE);
    EXPECT_EQ(whole.log, c.wordAccepted ? NoLines() : OneLine(kAnalog));

    const Outcome bit = Check(OXA_SINGLE_ADDRESS_PARSER, "00712303", c.gateType);
    ExpectParsed(bit.after, 7, 123, 3);
    EXPECT_EQ(bit.result, c.bitAccepted ? OXA_DONE : OXA_NOT_DONE);
    EXPECT_EQ(bit.log, c.bitAccepted ? NoLines() : OneLine(kDigital));

    // "00" is bit 0, not the whole word.
    const Outcome zeroBit = Check(OXA_SINGLE_ADDRESS_PARSER, "00712300", c.gateType);
    // A bit of 0 still counts as a bit address, so it must meet the same gate rule as bit 3.
    ExpectParsed(zeroBit.after, 7, 123, 0);
    EXPECT_EQ(zeroBit.result, bit.result);
}

// Names the cases by gate type, for example "type6", "typeminus1" or "typeminus2147483648".
INSTANTIATE_TEST_SUITE_P(Types, GateType, ::testing::ValuesIn(kGateTypes),
                         [](const auto& info) { return NameOfValue("type", info.param.gateType); });

// ---------------------------------------------------------------------------
// BlockParse: bit refusal and block sizes

constexpr const char* kRange = "OXAK7> BlockParse() block size out of range (0-255)";
// The line logged when a block check gets an address that names a bit.
constexpr const char* kDigitalBlock = "OXAK7> BlockParse() digital gates not allowed as block";

struct BlockSizeCase {
    std::int32_t blockSize;
    bool accepted;
};

// The accepted range is 0 to 255 inclusive. -1 and 256 are the nearest values outside it, and
// INT_MIN and INT_MAX its extremes.
const BlockSizeCase kBlockSizes[] = {
    {-1, false}, {0, true}, {1, true}, {255, true}, {256, false}, {INT_MIN, false}, {INT_MAX, false},
};

void PrintTo(const BlockSizeCase& c, std::ostream* os) { *os << "block size " << c.blockSize; }

class BlockSize : public AddressParserTest, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(BlockSize, WholeWordBlocksOfZeroTo255WordsAreAccepted) {
    const BlockSizeCase& c = GetParam();
    // The gate type plays no part in a block check.
    for (std::int32_t gateType : {0, 3, 6, -7}) {
        // "200100" is DB 200, word 100, with no bit. The fields are stored even when the size is
        // refused.
        const Outcome outcome = Check(OXA_BLOCK_ADDRESS_PARSER, "200100", gateType, c.blockSize);
        EXPECT_EQ(outcome.result, c.accepted ? OXA_DONE : OXA_NOT_DONE);
        EXPECT_EQ(outcome.log, c.accepted ? NoLines() : OneLine(kRange));
        ExpectParsed(outcome.after, 200, 100, kWholeWord);
    }
}

// Runs for every size, out-of-range ones included, and still expects only the digital-gate line.
// The bit refusal thus comes first and is the only line logged.
TEST_P(BlockSize, AnAddressWithABitIsRefusedWhateverTheSize) {
    const Outcome outcome = Check(OXA_BLOCK_ADDRESS_PARSER, "2001000", 6, GetParam().blockSize);
    EXPECT_EQ(outcome.result, OXA_NOT_DONE);
    EXPECT_EQ(outcome.log, OneLine(kDigitalBlock));
    ExpectParsed(outcome.after, 200, 100, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSize, ::testing::ValuesIn(kBlockSizes),
                         [](const auto& info) { return NameOfValue("size", info.param.blockSize); });

}  // namespace
