// The gateway's decisions on their own: the poll plan, the configuration's
// checks, when a value is published, and what a write request may hold.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include "change_notes.h"
#include "config.h"
#include "discovery.h"
#include "gate_codec.h"
#include "gateway_state.h"
#include "poll_plan.h"
#include "publishing.h"
#include "state_json.h"
#include "value_text.h"
#include "write_grammar.h"
#include "write_queue.h"

namespace oxak7::gateway {
namespace {

// 9600 baud 8E1: 11 bits a character.
LineTiming Line9600() {
    // TimingOf works the character time out from a default StationConfig, so every plan in these
    // tests is priced at the station defaults. The line is 9600 baud with 11 bits a character,
    // which gives 11 / 9600 s, about 1.146 ms, per character.
    StationConfig station;
    return TimingOf(station);
}

// Keeps only the block, first word and word count of a planned read, so expected plans can be
// written as short literals and compared with the defaulted ==.
struct Block {
    int db, word, count;
    bool operator==(const Block&) const = default;
};

// Keeps the reads in the order the plan gives them, so every comparison checks the order of the
// reads as well as their extent.
std::vector<Block> Blocks(const std::vector<PlannedRead>& reads) {
    std::vector<Block> blocks;
    for (const auto& read : reads) blocks.push_back({read.db, read.word, read.count});
    return blocks;
}

TEST(PollPlan, CostsWhatTheDialogueCarries) {
    // A read costs 86 fixed characters plus 2 per word: one word is 86 + 2 = 88, and 255 words are
    // 86 + 510.
    EXPECT_EQ(ReadCharacters(1), 88);
    EXPECT_EQ(ReadCharacters(255), 86 + 510);
    EXPECT_NEAR(Line9600().characterMs, 11.0 / 9.6, 1e-9);
    // The wire time is the character count times the character time: 88 × 11 / 9.6 ≈ 100.8 ms for
    // a one-word read.
    EXPECT_NEAR(ReadWireMs(1, Line9600()), 88 * 11.0 / 9.6, 1e-9);
}

TEST(PollPlan, CoalescesWhereOneReadCostsLessThanTwo) {
    struct Case {
        const char* what;
        std::vector<GateSpan> spans;  // db, word, words, gate
        std::vector<Block> reads;
    };
    // Joining two spans costs 2 characters for each word between them, and a second read costs 86
    // fixed characters. With 43 words between, the join costs 43 × 2 = 86, a tie, and joins. With
    // 44 words between, it costs 88 and does not. Spans are joined only within one data block. In
    // the out-of-order case, DB10 words 0 and 9 to 10 join into 11 words, even though they were
    // listed last.
    const Case cases[] = {
        {"neighbours", {{10, 0, 1, 0}, {10, 1, 1, 1}}, {{10, 0, 2}}},
        {"the same word twice (a bit and the word)", {{10, 5, 1, 0}, {10, 5, 1, 1}}, {{10, 5, 1}}},
        // 43 words between cost 86 characters, the fixed part of a read: a tie joins.
        {"43 words between", {{10, 0, 1, 0}, {10, 44, 1, 1}}, {{10, 0, 45}}},
        {"44 words between", {{10, 0, 1, 0}, {10, 45, 1, 1}}, {{10, 0, 1}, {10, 45, 1}}},
        {"other data blocks", {{10, 0, 1, 0}, {11, 1, 1, 1}}, {{10, 0, 1}, {11, 1, 1}}},
        {"out of order", {{11, 3, 1, 0}, {10, 9, 2, 1}, {10, 0, 1, 2}}, {{10, 0, 11}, {11, 3, 1}}},
        {"a double word joins over its second word", {{10, 0, 2, 0}, {10, 1, 1, 1}}, {{10, 0, 2}}},
        // Gates every 40 words up to 240, then a double word at 254: all of it
        // would be 256 words, one more than a read carries.
        {"split at 255 words",
         {{1, 0, 1, 0},
          {1, 40, 1, 1},
          {1, 80, 1, 2},
          {1, 120, 1, 3},
          {1, 160, 1, 4},
          {1, 200, 1, 5},
          {1, 240, 1, 6},
          {1, 254, 2, 7}},
         {{1, 0, 241}, {1, 254, 2}}},
    };
    // Each expectation carries the case's description, so a failure names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(Blocks(Coalesce(c.spans, Line9600())), c.reads) << c.what;
}

// The gates spread over DB10 to DB12 (i % 3) and words 0 to 119, so many of them sit near one
// another.
TEST(PollPlan, FiftyScatteredGatesInThreeBlocksCostAThirdOfOneReadEach) {
    std::vector<GateSpan> spans;
    for (int i = 0; i < 50; ++i) spans.push_back({10 + i % 3, (i * 7) % 120, 1, i});
    const double coalesced = WireMs(Coalesce(spans, Line9600()), Line9600());
    // Fifty separate one-word reads cost 50 × 88 = 4400 characters. The plan must cost at most a
    // third of that, about 1467 characters.
    const double separate = WireMs(OneReadPerGate(spans), Line9600());
    EXPECT_GE(separate / coalesced, 3.0) << coalesced << " ms against " << separate << " ms";
}

// Rounds start on a fixed 500 ms grid anchored at the scheduled start. The next start is the first
// grid point after the round's end, and every grid point passed over counts as one overrun.
TEST(PollPlan, RoundsKeepToTheirGridAndCountEachMissedStart) {
    using Ms = std::chrono::milliseconds;
    using Point = std::chrono::time_point<std::chrono::steady_clock, Ms>;
    struct Case {
        int scheduled, end, next;
        std::uint64_t overruns;
    };
    // A round from 1000 that ends at 2750 has passed 1500, 2000 and 2500, so it counts three
    // overruns and starts next at 3000. A round that ends exactly at 1500 counts that start as
    // missed too.
    const Case cases[] = {
        {1000, 1300, 1500, 0},  // in time
        {1000, 1499, 1500, 0},  // just in time
        {1000, 1500, 2000, 1},  // ends on the next start: that start is missed
        {1000, 2750, 3000, 3},  // three starts missed
    };
    for (const auto& c : cases) {
        // The overrun counter goes in by reference and starts at 0 in every case, so the expected
        // count is what one call leaves in it.
        std::uint64_t overruns = 0;
        // Point counts in milliseconds, so count() at the next line reads directly in the same
        // units as the case table.
        const Point next = NextRoundStart(Point(Ms(c.scheduled)), Ms(500), Point(Ms(c.end)), overruns);
        EXPECT_EQ(next.time_since_epoch().count(), c.next) << c.end;
        EXPECT_EQ(overruns, c.overruns) << c.end;
    }
}

// An empty environment, so no variable can stand in for a setting the file leaves out.
Environment NoEnvironment() { return {}; }

// Two gates. 'a' is a KG at DB10.DW6 with a scale of 0.1 in the slow group. 'b' is given as a bare
// address string, which the test expects to be read as a writable bit gate with bit 3.
const std::string kGood =
    "[gateway]\nname = \"g\"\n"
    "[groups]\nfast = 0.5\nslow = 10\n"
    "[[station]]\nname = \"s1\"\nport = \"./plc0\"\n"
    "[[station.gate]]\nname = \"a\"\naddress = \"DB10.DW6\"\nformat = \"KG\"\ngroup = \"slow\"\nscale = 0.1\n"
    "[[station.gate]]\nname = \"b\"\naddress = \"01000603\"\ngroup = \"fast\"\nwritable = true\n";

TEST(GatewayConfig, ReadsAGoodFile) {
    // The broker password is given only in the environment map and not in the file, so its arrival
    // in config.broker shows that the environment is read.
    const LoadResult result = ParseConfig(kGood, "good.toml", {{"OXAK7_MQTT_PASSWORD", "secret"}});
    // When parsing fails, the first error's message is shown so the cause is visible in the test
    // output.
    ASSERT_TRUE(result.config) << (result.errors.empty() ? "" : result.errors[0].message);
    const GatewayConfig& config = *result.config;
    EXPECT_EQ(config.broker.password, "secret");
    ASSERT_EQ(config.stations.size(), 1U);
    const auto& gates = config.stations[0].gates;
    ASSERT_EQ(gates.size(), 2U);
    // A KG value spans two words.
    EXPECT_EQ(gates[0].format.Words(), 2);
    EXPECT_EQ(gates[0].format.scale.factor, 0.1);
    EXPECT_EQ(gates[0].address.word, 6);
    EXPECT_TRUE(gates[1].format.bit);
    EXPECT_EQ(gates[1].address.bit, 3);
    EXPECT_TRUE(gates[1].writable);
}

// The driver's field holds 11 characters; a longer name is followed to its
// device at every open, so an adapter not plugged in yet is no mistake.
TEST(GatewayConfig, TakesLongPortNamesThatAreFollowedToTheirDevice) {
    // The list holds string literals, so each pass builds its own std::string. This covers a short
    // device path and one far longer than the driver's 11-character field.
    for (const std::string port : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"}) {
        const LoadResult result = ParseConfig("[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"" + port +
                                                  "\"\n[[station.gate]]\nname = \"g\"\naddress = \"DB1.DW0\"\n",
                                              "t.toml", NoEnvironment());
        // errors.at(0) throws if parsing failed without reporting any error, which the test
        // framework records as a failure.
        ASSERT_TRUE(result.config) << port << ": " << Describe("t.toml", result.errors.at(0));
        EXPECT_EQ(result.config->stations.at(0).port, port);
    }
}

// Lines and columns are 1-based and point at the value that is wrong. In "port = \"\"" the seven
// characters "port = " come first, so the error is at column 8. In the same way, "address = " puts
// a value at column 11 and "format = " at column 10.
TEST(GatewayConfig, ReportsEachMistakeAtItsPlace) {
    struct Case {
        std::string text;
        int line, column;
        std::string message;
    };
    const std::string station = "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\n";
    const std::string gate = station + "[[station.gate]]\nname = \"g\"\n";
    const Case cases[] = {
        {"[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"\"\n", 5, 8, "an empty port name"},
        {station + "[[station.gate]]\naddress = \"DB1.DW1\"\n", 6, 1, "a gate without a name"},
        {gate + "address = \"DB1.DW255\"\n", 8, 11, "gate 'g'"},
        {gate + "address = \"DB1.DW0-3\"\n", 8, 11, "give each word its own gate"},
        {gate + "address = \"DB1.D0.3\"\nformat = \"KF\"\n", 9, 10, "bit"},
        {gate + "address = \"DB1.DW254\"\nformat = \"KG\"\n", 9, 10, "gate 'g'"},
        {gate + "address = \"DB1.DW1\"\ngroup = \"slow\"\n", 9, 9, "no poll group 'slow'"},
        {gate + "address = \"DB1.DW1\"\nscale = 0\n", 9, 9, "scale of 0"},
        {gate + "address = \"DB1.DW1\"\nmin = 5\nmax = 1\n", 10, 7, "max is below min"},
        {gate + "address = \"DB1.DW1\"\n[[station.gate]]\nname = \"g\"\naddress = \"DB1.DW2\"\n", 10, 8,
         "two gates named 'g'"},
        {gate + "address = \"DB1.DW1\"\nwritable = \"yes\"\n", 9, 12, "true or false"},
        {"[groups]\nfast = 0\n", 2, 8, "'fast' must lie between"},
        {"[groups]\nfast = 1\n[mqtt]\nkeepalive = 1\n", 4, 13, "'keepalive' must lie between"},
        {"[groups]\nfast = 1\n[mqtt]\npassword_file = \"/nonexistent/pw\"\n", 4, 17, "cannot read the password file"},
        {"[groups]\nfast = 1\n[mqtt]\nhost = \"a\"\nhots = \"b\"\n", 5, 1, "unknown key 'hots'"},
        {"[groups]\nfast = 1\n[[station]]\nname = \"bad name\"\n", 4, 8, "station name 'bad name'"},
        {"[groups]\nfast = 1\nfast = 2\n", 3, 8, "cannot redefine"},  // TOML itself
    };
    // The parser may report several errors for one text. A case passes when any one of them has
    // the expected place and contains the expected text as a substring.
    for (const auto& c : cases) {
        const LoadResult result = ParseConfig(c.text, "t.toml", NoEnvironment());
        EXPECT_FALSE(result.config) << c.text;
        bool found = false;
        for (const auto& error : result.errors) {
            found = found || (error.line == c.line && error.column == c.column &&
                              error.message.find(c.message) != std::string::npos);
        }
        std::string all;
        // Every error is written out in full, so a mismatch shows what the parser actually said.
        for (const auto& error : result.errors) all += Describe("t.toml", error) + "\n";
        EXPECT_TRUE(found) << "expected " << c.line << ":" << c.column << " " << c.message << " in\n"
                           << c.text << "got\n"
                           << all;
    }
}

// Debian's TOML parser cannot test some characters beyond ASCII (its
// behaviour is undefined): they reach it as stand-ins, and come back.
TEST(GatewayConfig, CharactersBeyondAsciiAreKeptInTextsAndRefusedElsewhere) {
    const std::string gate =
        "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"p\"\n"
        "[[station.gate]]\nname = \"g\"\naddress = \"DB1.DW0\"\n";
    struct Case {
        std::string text;
        std::string unit;  // the unit read back; empty: refused
        int line = 0, column = 0;
        std::string message;
    };
    // The cases are these. A unit mixing several scripts, followed by a comment, is kept whole. A
    // multi-line string whose line ends in a backslash loses that newline and the spaces after it.
    // A non-ASCII bare key is refused at column 1. A character after the closing quote is refused
    // at column 11. A private-use character is refused at column 9, the first character inside the
    // quotes after "unit = \"".
    const Case cases[] = {
        {gate + "unit = \"\u00b0C \u0416 \u3001 \ufb30\" # \u00b0C\n", "\u00b0C \u0416 \u3001 \ufb30", 0, 0, ""},
        {gate + "unit = \"\"\"\\\n  \u00b5S/cm\"\"\"\n", "\u00b5S/cm", 0, 0, ""},
        {gate + "\u00b0C = 1\n", "", 9, 1, "saw '\u00b0'"},
        {gate + "unit = \"x\"\u00e9\n", "", 9, 11, "\u00e9"},
        {gate + "unit = \"\ue000\"\n", "", 9, 9, "private use area"},
    };
    for (const auto& c : cases) {
        const LoadResult result = ParseConfig(c.text, "t.toml", NoEnvironment());
        // A non-empty expected unit marks a case that must load, and the gate's unit is compared
        // byte for byte.
        if (!c.unit.empty()) {
            ASSERT_TRUE(result.config) << c.text << Describe("t.toml", result.errors.at(0));
            EXPECT_EQ(result.config->stations.at(0).gates.at(0).unit, c.unit);
            continue;
        }
        ASSERT_FALSE(result.config) << c.text;
        // Only the first error is checked here, so it must be the one at the expected place.
        const ConfigError& error = result.errors.at(0);
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.column, c.column) << c.text;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << Describe("t.toml", error);
    }
}

// Gates that share memory: refused when both are writable, a warning when
// one is, said at the later gate's address; reads alone may overlap.
TEST(GatewayConfig, OverlappingWritableGatesAreRefusedAndAWriteOverAReadIsWarned) {
    struct GateText {
        const char* address;
        const char* format;  // "" for none
        bool writable;
    };
    enum class Verdict { kGood, kWarning, kError };
    struct Case {
        const char* what;
        std::vector<GateText> gates;
        Verdict verdict;
        int line, column;  // of the said problem
    };
    const Case cases[] = {
        {"a KG over the next word's KF", {{"DB20.DW0", "KG", true}, {"DB20.DW1", "KF", true}}, Verdict::kError, 13, 11},
        {"the KF first, the KG over it", {{"DB20.DW1", "KF", true}, {"DB20.DW0", "KG", true}}, Verdict::kError, 13, 11},
        {"two gates on one word", {{"DB20.DW3", "KF", true}, {"DB20.DW3", "KH", true}}, Verdict::kError, 13, 11},
        {"a word and its bit", {{"DB20.DW3", "KF", true}, {"DB20.D3.4", "", true}}, Verdict::kError, 13, 11},
        {"a bit and its word", {{"DB20.D3.4", "", true}, {"DB20.DW3", "KF", true}}, Verdict::kError, 12, 11},
        {"one bit twice", {{"DB20.D3.4", "", true}, {"DB20.D3.4", "", true}}, Verdict::kError, 12, 11},
        {"a KG's second word and a bit", {{"DB20.DW2", "KG", true}, {"DB20.D3.0", "", true}}, Verdict::kError, 13, 11},
        {"a writable word over read-only bits",
         {{"DB20.DW3", "KF", true}, {"DB20.D3.4", "", false}},
         Verdict::kWarning,
         13,
         11},
        {"a read-only KG under a writable KF",
         {{"DB20.DW0", "KG", false}, {"DB20.DW1", "KF", true}},
         Verdict::kWarning,
         13,
         11},
        {"two bits of one word", {{"DB20.D3.4", "", true}, {"DB20.D3.5", "", true}}, Verdict::kGood, 0, 0},
        {"a KG and the word after it", {{"DB20.DW0", "KG", true}, {"DB20.DW2", "KF", true}}, Verdict::kGood, 0, 0},
        {"the same word in another block", {{"DB20.DW3", "KF", true}, {"DB21.DW3", "KF", true}}, Verdict::kGood, 0, 0},
        {"two read-only gates on one word",
         {{"DB20.DW3", "KF", false}, {"DB20.DW3", "KH", false}},
         Verdict::kGood,
         0,
         0},
    };
    for (const auto& c : cases) {
        // Each gate on lines of its own: [[station.gate]], name, address, (format), writable.
        std::string text = "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\n";
        // Gates are named g0, g1 and so on in order, which the expected message relies on.
        int n = 0;
        for (const auto& gate : c.gates) {
            text += "[[station.gate]]\nname = \"g" + std::to_string(n++) + "\"\naddress = \"" + gate.address + "\"\n";
            // A bit gate is written with no format key, so the address alone decides its kind.
            if (*gate.format != '\0') text += "format = \"" + std::string(gate.format) + "\"\n";
            text += std::string("writable = ") + (gate.writable ? "true" : "false") + "\n";
        }
        const LoadResult result = ParseConfig(text, "t.toml", NoEnvironment());
        // For error cases the expected report is among the errors, and for warning cases it is
        // among the warnings.
        const std::vector<ConfigError>& said = c.verdict == Verdict::kError ? result.errors : result.warnings;
        std::string all;
        for (const auto& error : result.errors) all += "error " + Describe("t.toml", error) + "\n";
        for (const auto& warning : result.warnings) all += "warning " + Describe("t.toml", warning) + "\n";
        // Warnings still let the configuration load. Only errors withhold it.
        EXPECT_EQ(result.config.has_value(), c.verdict != Verdict::kError) << c.what << "\n" << all;
        if (c.verdict == Verdict::kGood) {
            EXPECT_TRUE(result.errors.empty() && result.warnings.empty()) << c.what << "\n" << all;
            continue;
        }
        // Exactly one report is expected. It is placed at the later gate and names that gate's
        // address and the earlier gate it overlaps.
        ASSERT_EQ(said.size(), 1U) << c.what << "\n" << all;
        EXPECT_EQ(said[0].line, c.line) << c.what << "\n" << all;
        EXPECT_EQ(said[0].column, c.column) << c.what << "\n" << all;
        EXPECT_NE(said[0].message.find("gate 'g1' (" + std::string(c.gates[1].address) + ") overlaps gate 'g0'"),
                  std::string::npos)
            << c.what << "\n"
            << all;
        // A warning case must also carry no error at all, or the overlap would have been judged
        // twice.
        if (c.verdict == Verdict::kWarning) {
            EXPECT_TRUE(result.errors.empty()) << c.what << "\n" << all;
        }
    }
}

// A message that says what to do, at the key it concerns; and keys that
// mean nothing for a gate's kind of value refused, not ignored.
TEST(GatewayConfig, SaysWhatToDoAndRefusesKeysThatMeanNothing) {
    struct Case {
        std::string text;
        int line, column;
        std::string message;
    };
    const std::string gate =
        "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\n"
        "[[station.gate]]\nname = \"g\"\n";
    // The columns follow the key lengths: "format = " puts a value at 10, "reconnect_min = " at
    // 17, "reopen_min = " at 14, "offset = " at 10 and "scale = " at 9. A reconnect_min of 60
    // alone exceeds the default reconnect_max of 30, so the message asks for both values.
    const Case cases[] = {
        {gate + "address = \"DB1.DW0\"\nformat = \"bit\"\n", 9, 10, "name the bit in the address (DB1.D0.3"},
        {"[mqtt]\nreconnect_min = 60\n", 2, 17,
         "reconnect_min (60 s) lies above the default reconnect_max (30 s): give reconnect_max as well"},
        {"[mqtt]\nreconnect_max = 0.5\n", 2, 17, "reconnect_max (0.5 s) lies below the default reconnect_min (1 s)"},
        {"[mqtt]\nreconnect_min = 9\nreconnect_max = 8\n", 3, 17, "reconnect_max must not be below reconnect_min"},
        {"[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\nreopen_min = 90\n", 6, 14,
         "reopen_min (90 s) lies above the default reopen_max (60 s): give reopen_max as well"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KC\"\nmin = 1\n", 10, 7, "'min' means nothing here: a KC gate"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KC\"\nmax = 1\n", 10, 7, "'max' means nothing here"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KC\"\nscale = 2\n", 10, 9, "'scale' means nothing here"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KC\"\noffset = 2\n", 10, 10, "'offset' means nothing here"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KH\"\nscale = 0.1\n", 10, 9,
         "'scale' means nothing here: a KH gate is a bit pattern"},
        {gate + "address = \"DB1.DW0\"\nformat = \"KH\"\noffset = 3\n", 10, 10, "'offset' means nothing here"},
        {gate + "address = \"DB1.D0.1\"\nscale = 2\n", 9, 9, "'scale' means nothing here: a bit is 0 or 1"},
    };
    // The same search as for placed mistakes: any error with the expected line, column and text
    // passes.
    for (const auto& c : cases) {
        const LoadResult result = ParseConfig(c.text, "t.toml", NoEnvironment());
        EXPECT_FALSE(result.config) << c.text;
        std::string all;
        bool found = false;
        for (const auto& error : result.errors) {
            all += Describe("t.toml", error) + "\n";
            found = found || (error.line == c.line && error.column == c.column &&
                              error.message.find(c.message) != std::string::npos);
        }
        EXPECT_TRUE(found) << "expected " << c.line << ":" << c.column << " " << c.message << " in\n"
                           << c.text << "got\n"
                           << all;
    }
    // What remains meaningful is taken: limits on KH's raw value, a scaled KF.
    const std::string fine = gate +
                             "address = \"DB1.DW0\"\nformat = \"KH\"\nmin = 0\nmax = 255\n"
                             "[[station.gate]]\nname = \"h\"\naddress = \"DB1.DW1\"\nscale = 0.1\noffset = 2\n";
    // The loading must succeed. If it does not, the first error's text is shown.
    const LoadResult taken = ParseConfig(fine, "t.toml", NoEnvironment());
    EXPECT_TRUE(taken.config) << (taken.errors.empty() ? "" : taken.errors[0].message);
    // A file that names no station yet is good: it polls nothing.
    EXPECT_TRUE(ParseConfig("[mqtt]\nhost = \"127.0.0.1\"\n", "t.toml", NoEnvironment()).config);
}

// A file that cannot be read says so with the system's reason, not at a line 0.
TEST(GatewayConfig, AFileThatCannotBeReadSaysWhy) {
    // The first path names a file that does not exist. The second is the temporary folder itself,
    // which cannot be read as a file.
    const std::string folder = ::testing::TempDir();
    struct Case {
        std::string path;
        std::string said;
    };
    const Case cases[] = {
        {folder + "/no-such-gateway.toml", "/no-such-gateway.toml: cannot read the file: No such file or directory"},
        {folder, ": cannot read the file: Is a directory"},
    };
    for (const auto& c : cases) {
        const LoadResult result = LoadConfigFile(c.path, NoEnvironment());
        // One error is expected, carrying the system's reason text, and Describe must not render
        // it with a ":0:0" place.
        ASSERT_EQ(result.errors.size(), 1U) << c.path;
        const std::string said = Describe(c.path, result.errors[0]);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find(":0:0"), std::string::npos) << said;
    }
}

// Builds a snapshot holding a number, good unless another quality is given.
GateSnapshot Gate(double value, Quality quality = Quality::kGood) {
    GateSnapshot gate;
    gate.hasValue = true;
    gate.value.number = value;
    gate.quality = quality;
    return gate;
}

TEST(Publishing, PublishesOnChangeBeyondTheDeadbandAndOnRefresh) {
    const Clock::time_point t0{};
    // The last publication was 10.0, good, at t0. Every case is measured against it.
    const Published last{true, Gate(10.0), t0};
    struct Case {
        const char* what;
        GateSnapshot now;
        double deadband;
        double secondsLater;
        bool publish;
    };
    // The deadband must be exceeded, not merely reached: 11.0 is exactly 1.0 away and stays quiet,
    // while 8.9 is 1.1 away and publishes. A refresh of 60 s is due at exactly 60 s. A change of
    // quality publishes whatever the value did.
    const Case cases[] = {
        {"unchanged", Gate(10.0), 0.0, 1, false},
        {"any change without a deadband", Gate(10.5), 0.0, 1, true},
        {"within the deadband", Gate(10.5), 1.0, 1, false},
        {"on the deadband", Gate(11.0), 1.0, 1, false},
        {"beyond the deadband, downwards", Gate(8.9), 1.0, 1, true},
        {"quality changed", Gate(10.0, Quality::kStale), 1.0, 1, true},
        {"refresh due", Gate(10.0), 1.0, 60, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            ShouldPublish(last, c.now, c.deadband, 60, t0 + std::chrono::seconds(static_cast<int>(c.secondsLater))),
            c.publish)
            << c.what;
    }
    // With nothing published yet, even a deadband of 100 does not hold back the first value.
    EXPECT_TRUE(ShouldPublish(Published{}, Gate(1.0), 100, 60, t0)) << "the first value";
}

// Every output notes a station's changes by one rule, snapshot by
// snapshot: each gate once per change beyond its deadband, a gate not yet
// tried never, a text on any difference.
TEST(ChangeNotes, EachGateOncePerChangeBeyondItsDeadband) {
    // Gate 0 has a deadband of 1.0. Gate 1 keeps the default and carries texts.
    StationConfig station;
    station.gates.resize(2);
    station.gates[0].deadband = 1.0;
    // One ChangeNotes object persists across all rounds, so each round is judged against what the
    // earlier rounds noted.
    ChangeNotes notes(station);
    GateSnapshot untried;
    // A snapshot that holds no value and carries the not-read-yet problem.
    untried.problem = kNotReadYet;
    GateSnapshot text;
    text.hasValue = true;
    text.quality = Quality::kGood;
    text.value.isText = true;
    text.value.text = "BATCH-7";
    GateSnapshot otherText = text;
    otherText.value.text = "BATCH-8";
    const struct {
        const char* what;
        GateSnapshot first, second;
        std::vector<std::size_t> noted;  // gate indexes
    } rounds[] = {
        {"not tried yet: nothing", untried, untried, {}},
        {"the first values", Gate(10.0), text, {0, 1}},
        {"unchanged", Gate(10.0), text, {}},
        {"within the deadband of the last noted", Gate(10.9), text, {}},
        {"beyond it, measured from the last noted", Gate(11.1), otherText, {0, 1}},
        {"quality changed", Gate(11.1, Quality::kStale), otherText, {0}},
    };
    std::uint64_t version = 0;
    for (const auto& round : rounds) {
        StationSnapshot snapshot;
        snapshot.version = ++version;
        snapshot.gates = {round.first, round.second};
        std::vector<NotedChange> noted;
        // Note returns the number of changes it appended, and every noted change carries the
        // version of the snapshot it came from.
        EXPECT_EQ(notes.Note(snapshot, noted), round.noted.size()) << round.what;
        std::vector<std::size_t> gates;
        for (const auto& change : noted) {
            gates.push_back(change.gate);
            EXPECT_EQ(change.version, version) << round.what;
        }
        EXPECT_EQ(gates, round.noted) << round.what;
    }
}

TEST(Publishing, TopicsAndPayloads) {
    const Topics topics{"plant/s5"};
    // A set topic must be exactly the base, the station, a single gate level and "set". Another
    // station, an extra level or a missing "set" all yield an empty gate name.
    EXPECT_EQ(topics.GateOfSet("p1", "plant/s5/p1/level/set"), "level");
    EXPECT_EQ(topics.GateOfSet("p1", "plant/s5/p2/level/set"), "");
    EXPECT_EQ(topics.GateOfSet("p1", "plant/s5/p1/a/b/set"), "");
    EXPECT_EQ(topics.GateOfSet("p1", "plant/s5/p1/level"), "");
    GateSnapshot gate = Gate(4.5);
    gate.raw = 45;
    gate.readAt = WallClock::time_point(std::chrono::milliseconds(1781290800123));
    GateConfig scaled;
    scaled.format.format = s5data::Format::KF;
    scaled.format.scale.factor = 0.1;
    // The keys come out in alphabetical order. The raw 45 with a factor of 0.1 gives 4.5, and the
    // timestamp is UTC text with milliseconds.
    EXPECT_EQ(GatePayload(scaled, gate),
              "{\"quality\":\"good\",\"raw\":45,\"ts\":\"2026-06-12T19:00:00.123Z\",\"value\":4.5}");
    GateSnapshot never;
    // A snapshot that never held a value still publishes, with a JSON null as its value.
    EXPECT_NE(GatePayload(scaled, never).find("\"value\":null"), std::string::npos);
    // A stale or bad gate says why.
    GateSnapshot stale = Gate(4.5, Quality::kStale);
    stale.problem = "no answer from the PLC";
    EXPECT_NE(GatePayload(scaled, stale).find("\"problem\":\"no answer from the PLC\""), std::string::npos);

    // Every counter under its own name (each value differs, so a swap shows).
    StationCounters counters;
    counters.rounds = 1;
    counters.overruns = 2;
    counters.reads = 3;
    counters.failures = 4;
    counters.retries = 5;
    counters.reopenings = 6;
    counters.writes = 7;
    counters.writesRefused = 8;
    counters.lastRoundMs = 9.5;
    counters.maxRoundMs = 10.5;
    counters.refused = 12;
    counters.writesExpired = 13;
    counters.writesDuplicate = 14;
    StationSnapshot station;
    station.counters = counters;
    station.writesQueued = 15;
    // The figures are keyed by name in alphabetical order. The planned wire time per second is
    // passed in, not taken from the counters, and writes_queued comes from the snapshot rather
    // than the counters.
    EXPECT_EQ(MetricsPayload(station, 11.25),
              "{\"failures\":4,\"overruns\":2,\"planned_wire_ms_per_s\":11.25,\"reads\":3,\"refused_reads\":12,"
              "\"reopenings\":6,\"retries\":5,\"round_ms\":9.5,\"round_ms_max\":10.5,\"rounds\":1,\"writes\":7,"
              "\"writes_duplicate\":14,\"writes_expired\":13,\"writes_queued\":15,\"writes_refused\":8}");
}

// Every kind of gate against the fields Home Assistant's MQTT entities
// read: the component, what "on" is, the unit with its device class, the
// state class, a number's range and step, a text's length.
TEST(Publishing, HomeAssistantDiscoveryFitsEachKindOfGate) {
    // Fourteen gates, one for each kind the discovery record distinguishes, in the same order as
    // the cases below. That order lets them be paired by index.
    const std::string text =
        "[gateway]\nname = \"plant\"\n[mqtt]\nhome_assistant = true\ndiscovery_prefix = \"ha\"\n"
        "[groups]\ng = 1\n[[station]]\nname = \"press-1\"\nport = \"p\"\n"
        "[[station.gate]]\nname = \"run\"\naddress = \"DB1.D0.0\"\n"
        "[[station.gate]]\nname = \"valve\"\naddress = \"DB1.D1.1\"\nwritable = true\n"
        "[[station.gate]]\nname = \"label\"\naddress = \"DB1.DW2\"\nformat = \"KC\"\n"
        "[[station.gate]]\nname = \"code\"\naddress = \"DB1.DW3\"\nformat = \"KC\"\nwritable = true\n"
        "[[station.gate]]\nname = \"speed\"\naddress = \"DB1.DW4\"\nformat = \"KF\"\n"
        "[[station.gate]]\nname = \"setpoint\"\naddress = \"DB1.DW5\"\nformat = \"KF\"\nwritable = true\n"
        "min = -1000\nmax = 1000\n"
        "[[station.gate]]\nname = \"pressure\"\naddress = \"DB1.DW6\"\nformat = \"KF\"\nscale = 0.1\nunit = \"bar\"\n"
        "writable = true\n"
        "[[station.gate]]\nname = \"dwell\"\naddress = \"DB1.DW7\"\nformat = \"KT\"\n"
        "[[station.gate]]\nname = \"delay\"\naddress = \"DB1.DW8\"\nformat = \"KT\"\nwritable = true\n"
        "[[station.gate]]\nname = \"flow\"\naddress = \"DB1.DW10\"\nformat = \"KG\"\nwritable = true\n"
        "[[station.gate]]\nname = \"level\"\naddress = \"DB1.DW12\"\nformat = \"KG\"\nunit = \"%\"\n"
        "[[station.gate]]\nname = \"status\"\naddress = \"DB1.DW14\"\nformat = \"KH\"\n"
        "[[station.gate]]\nname = \"count\"\naddress = \"DB1.DW15\"\nformat = \"KZ\"\nwritable = true\n"
        "[[station.gate]]\nname = \"heat\"\naddress = \"DB1.DW16\"\nformat = \"KF\"\nscale = 0.1\nunit = \"°C\"\n";
    const LoadResult result = ParseConfig(text, "ha.toml", {});
    ASSERT_TRUE(result.config) << (result.errors.empty() ? "" : Describe("ha.toml", result.errors[0]));
    const GatewayConfig& config = *result.config;
    using nlohmann::json;
    struct Case {
        const char* gate;
        const char* component;
        json fields;                      // each of these, with this value
        std::vector<const char*> absent;  // none of these
    };
    // Writable bits become switches, and read-only bits binary sensors. A writable two-character
    // KC becomes a text whose pattern allows each character plain, as an escaped backslash, or as
    // \xHH, so its length runs from 2 to 2 × 4 = 8. A KF with a scale of 0.1 spans -32768 × 0.1 to
    // 32767 × 0.1, which is -3276.8 to 3276.7, in steps of 0.1.
    const Case cases[] = {
        {"run",
         "binary_sensor",
         {{"payload_on", "1"}, {"payload_off", "0"}},
         {"command_topic", "state_on", "device_class", "state_class", "unit_of_measurement"}},
        {"valve",
         "switch",
         {{"payload_on", "1"}, {"payload_off", "0"}, {"state_on", "1"}, {"state_off", "0"}},
         {"state_class", "unit_of_measurement"}},
        {"label", "sensor", json::object(), {"command_topic", "state_class", "unit_of_measurement", "device_class"}},
        {"code",
         "text",
         {{"min", 2},
          {"max", 8},
          {"command_template", "{{ value | to_json }}"},
          {"pattern", R"(^(?:[^\\]|\\\\|\\x[0-9A-Fa-f]{2}){2}$)"}},
         {"state_class", "unit_of_measurement", "step"}},
        {"speed", "sensor", {{"state_class", "measurement"}}, {"command_topic", "unit_of_measurement", "device_class"}},
        {"setpoint",
         "number",
         {{"min", -1000.0}, {"max", 1000.0}, {"step", 1.0}, {"mode", "box"}},
         {"state_class", "unit_of_measurement"}},
        {"pressure",
         "number",
         {{"min", -3276.8},
          {"max", 3276.7},
          {"step", 0.1},
          {"unit_of_measurement", "bar"},
          {"device_class", "pressure"}},
         {"state_class"}},
        {"dwell",
         "sensor",
         {{"unit_of_measurement", "s"}, {"device_class", "duration"}, {"state_class", "measurement"}},
         {"command_topic"}},
        {"delay",
         "number",
         {{"min", 0.0}, {"max", 9990.0}, {"step", 0.01}, {"unit_of_measurement", "s"}, {"device_class", "duration"}},
         {"state_class"}},
        {"flow", "number", {{"min", -1e38}, {"max", 1e38}, {"step", 0.001}}, {"unit_of_measurement", "device_class"}},
        {"level", "sensor", {{"unit_of_measurement", "%"}, {"state_class", "measurement"}}, {"device_class"}},
        {"status", "sensor", json::object(), {"state_class", "unit_of_measurement"}},  // a bit pattern
        {"count", "number", {{"min", 0.0}, {"max", 999.0}, {"step", 1.0}}, {"unit_of_measurement"}},
        {"heat",
         "sensor",
         {{"unit_of_measurement", "°C"}, {"device_class", "temperature"}, {"state_class", "measurement"}},
         {}},
    };
    // This guards the index pairing: every configured gate has exactly one case.
    ASSERT_EQ(config.stations[0].gates.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const GateConfig& gate = config.stations[0].gates[i];
        ASSERT_EQ(gate.name, c.gate);
        const Discovery discovery = DiscoveryOf(config, config.stations[0], gate);
        // The unique id joins a fixed prefix, the gateway name, the station name and the gate name
        // with underscores.
        const std::string id = std::string("oxak7_plant_press-1_") + c.gate;
        EXPECT_EQ(discovery.topic, std::string("ha/") + c.component + "/" + id + "/config");
        // The gate's record under every other component a gate can have is emptied.
        std::set<std::string> former(discovery.formerTopics.begin(), discovery.formerTopics.end());
        // Five components less the gate's own leaves four former topics, and the current topic
        // must not be among them.
        EXPECT_EQ(former.size(), 4U) << c.gate;
        EXPECT_FALSE(former.count(discovery.topic)) << c.gate;
        for (const char* kind : {"binary_sensor", "switch", "sensor", "text", "number"}) {
            if (std::string(kind) != c.component) {
                EXPECT_TRUE(former.count(std::string("ha/") + kind + "/" + id + "/config")) << c.gate << " " << kind;
            }
        }
        const json record = json::parse(discovery.payload);
        for (const auto& [key, value] : c.fields.items()) {
            // value() returns null for a missing key, so an absent field fails the comparison
            // instead of throwing.
            EXPECT_EQ(record.value(key, json()), value) << c.gate << " " << key << ": " << record;
        }
        for (const char* key : c.absent) EXPECT_FALSE(record.contains(key)) << c.gate << " " << key << ": " << record;
        // What every entity says: its own name (the device's comes before it),
        // where its state is, and that it is live only while its station is
        // online and the gate good.
        EXPECT_EQ(record["name"], c.gate);
        EXPECT_EQ(record["unique_id"], id);
        // In the default entity id, the hyphen in "press-1" becomes an underscore, while unique_id
        // keeps it.
        EXPECT_EQ(record["default_entity_id"], std::string(c.component) + ".oxak7_plant_press_1_" + c.gate);
        EXPECT_FALSE(record.contains("object_id")) << "deprecated for default_entity_id";
        EXPECT_EQ(record["state_topic"], std::string("oxak7/press-1/") + c.gate);
        EXPECT_EQ(record["value_template"], "{{ value_json.value }}");
        // Only writable gates carry a command topic, and it is the gate's state topic followed by
        // "/set".
        EXPECT_EQ(record.value("command_topic", ""), gate.writable ? "oxak7/press-1/" + gate.name + "/set" : "");
        // Two availability sources: the station's status topic, and the gate's own message judged
        // by its quality. Mode "all" makes the entity available only while both say online.
        const json availability = {
            {{"topic", "oxak7/press-1/_status"},
             {"value_template", "{{ 'online' if value == 'online' else 'offline' }}"}},
            {{"topic", std::string("oxak7/press-1/") + c.gate},
             {"value_template", "{{ 'online' if value_json.quality == 'good' else 'offline' }}"}}};
        EXPECT_EQ(record["availability"], availability) << c.gate;
        EXPECT_EQ(record["availability_mode"], "all");
        EXPECT_FALSE(record.contains("availability_topic")) << "not together with availability";
        EXPECT_EQ(record["device"]["name"], "S5 press-1");
        EXPECT_EQ(record["device"]["identifiers"], json::array({"oxak7_plant_press-1"}));
    }
}

// What Home Assistant compares with payload_on and state_on is the value
// as the gate's message carries it: a bit is the whole number 1 or 0.
TEST(Publishing, ABitsValueIsWhatItsSwitchCallsOnAndOff) {
    GateConfig bit;
    bit.format.bit = true;
    GateSnapshot on;
    on.hasValue = true;
    on.value.number = 1;
    on.quality = Quality::kGood;
    // The dump must read "1", not "1.0", so a bit's value has to be carried as a JSON integer to
    // equal the payload_on text.
    EXPECT_EQ(nlohmann::json::parse(GatePayload(bit, on))["value"].dump(), "1");
    on.value.number = 0;
    EXPECT_EQ(nlohmann::json::parse(GatePayload(bit, on))["value"].dump(), "0");
}

TEST(GatewayStateTest, SnapshotsKeepTheStationsInOrderAndObserversSeeEachChange) {
    GatewayState state;
    std::vector<std::string> seen;
    // The observer records the station's name on every update, so the order of the calls can be
    // checked.
    const int id = state.AddObserver([&](const StationSnapshot& station) { seen.push_back(station.name); });
    StationSnapshot east;
    east.name = "east";
    StationSnapshot west;
    west.name = "west";
    west.gates.push_back(Gate(7.0));
    state.Update(west);
    state.Update(east);
    west.condition = StationCondition::kNoAnswer;
    // Updating west again replaces its snapshot in the first place it took, ahead of east, instead
    // of appending it.
    state.Update(west);
    const auto snapshot = state.Snapshot();
    ASSERT_EQ(snapshot.size(), 2U);
    EXPECT_EQ(snapshot[0].name, "west");
    EXPECT_EQ(snapshot[0].condition, StationCondition::kNoAnswer);
    // West was updated last, so its version is the highest.
    EXPECT_GT(snapshot[0].version, snapshot[1].version) << "every update moves the version on";
    EXPECT_EQ(snapshot[0].gates.at(0).value.number, 7.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"west", "east", "west"}));
    state.RemoveObserver(id);
    // After RemoveObserver, an update reaches no one, so the recorded list stays at three.
    state.Update(east);
    EXPECT_EQ(seen.size(), 3U);
}

// The other parts report themselves: a new report replaces the part's last
// one in its place, moves the version on and reaches the parts observers.
TEST(GatewayStateTest, APartsReportReplacesItsLastOneInPlaceAndIsSeen) {
    GatewayState state;
    std::vector<std::size_t> seenCounts;
    std::string lastBufferCondition;
    // The parts observer receives the whole list on every report, not just the part that changed.
    const int id = state.AddPartsObserver([&](const std::vector<PartReport>& parts) {
        seenCounts.push_back(parts.size());
        for (const auto& part : parts) {
            if (part.name == "buffer") lastBufferCondition = part.condition;
        }
    });
    const auto before = state.Version();
    // A report gives a name, a condition, a problem text and named figures.
    state.Report({"buffer", "ok", "", {{"entries", 0}}});
    state.Report({"modbus", "ok", "", {{"requests", 3}}});
    state.Report({"buffer", "full", "disk full", {{"entries", 12}, {"dropped", 2}}});
    // Each of the three reports moves the version on by exactly one.
    EXPECT_EQ(state.Version(), before + 3);
    const auto parts = state.Parts();
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0].name, "buffer") << "a part keeps the place of its first report";
    EXPECT_EQ(parts[0].condition, "full");
    EXPECT_EQ(parts[0].figures.size(), 2U);
    // The counts 1, 2 and 2 show that the third report replaced buffer's entry and did not add a
    // new one.
    EXPECT_EQ(seenCounts, (std::vector<std::size_t>{1, 2, 2}));
    EXPECT_EQ(lastBufferCondition, "full");
    state.RemoveObserver(id);
    state.Report({"buffer", "ok", "", {}});
    EXPECT_EQ(seenCounts.size(), 3U);

    // PartsJson keys each part by its name and puts its figures beside its condition and problem.
    // A figure set as 3 reads back as 3.0.
    const auto json = PartsJson(state.Parts());
    EXPECT_EQ(json["buffer"]["condition"], "ok");
    EXPECT_EQ(json["modbus"]["requests"], 3.0);
    EXPECT_EQ(json["modbus"]["problem"], "");
}

// Builds a named gate of the given format, scale factor and optional upper limit, and makes it a
// bit gate when bit is true.
GateConfig GateOf(s5data::Format format, double factor = 1.0, std::optional<double> max = {}, bool bit = false) {
    GateConfig gate;
    gate.name = "g";
    gate.format.bit = bit;
    gate.format.format = format;
    gate.format.scale.factor = factor;
    gate.max = max;
    return gate;
}

TEST(Writes, OneGrammarForEveryPayloadAndTheLimitsOfTheValueWritten) {
    using s5data::Format;
    const GateConfig kf = GateOf(Format::KF);
    const GateConfig scaled = GateOf(Format::KF, 0.1);
    const GateConfig limited = GateOf(Format::KF, 0.1, 99.96);
    const GateConfig bit = GateOf(Format::KF, 1.0, {}, true);
    // A bit gate with a minimum of 1, so only setting it can pass the limits.
    GateConfig setOnly = GateOf(Format::KF, 1.0, {}, true);
    setOnly.min = 1;
    const GateConfig kh = GateOf(Format::KH);
    const GateConfig kt = GateOf(Format::KT);
    const GateConfig kc = GateOf(Format::KC);
    const GateConfig word = GateOf(Format::Default);
    struct Case {
        const char* payload;
        const GateConfig& gate;
        std::vector<std::uint16_t> words;  // empty: refused
    };
    // -1 in KF is encoded as the word 0xFFFF. 40000 lies beyond KF's -32768 to 32767. 19.5 with a
    // factor of 0.1 becomes 195. 99.96 rounds to 1000 raw words, which reads back as 100.0 and
    // exceeds the maximum of 99.96, while 99.9 becomes 999. A KT of 45.2 s becomes 452 tenths,
    // written as 0x1452. A default word takes 0 to 65535, so -1 is refused there.
    const Case cases[] = {
        {"12", kf, {12}},
        {"-1", kf, {0xFFFF}},
        {"{\"value\": 7}", kf, {7}},
        {"40000", kf, {}},                     // beyond KF
        {"19.5", scaled, {195}},               // a number is the value as published
        {"\"195\"", scaled, {}},               // a text is no number: ambiguous
        {"{\"s5\": \"195\"}", scaled, {195}},  // the S5 notation, said so, is not scaled
        {"true", scaled, {}},                  // booleans are for bits
        {"99.96", limited, {}},                // written as 100.0: beyond the limit
        {"99.9", limited, {999}},
        {"true", bit, {1}},
        {"0", bit, {0}},
        {"2", bit, {}},
        {"false", setOnly, {}},  // a bit keeps its limits too
        {"true", setOnly, {1}},
        {"{\"s5\": \"1A2B\"}", kh, {0x1A2B}},
        {"\"1A2B\"", kh, {}},
        {"45.2", kt, {0x1452}},  // 45.2 s: 452 in units of 0.1 s
        {"\"45.2\"", kt, {}},
        {"\"AB\"", kc, {0x4142}},
        {"1", kc, {}},
        {"65535", word, {0xFFFF}},
        {"-1", word, {}},                      // published 0 to 65535: -1 would come back as 65535
        {"{\"s5\": \"-1\"}", word, {0xFFFF}},  // in the notation, said so
        {"", kf, {}},
        {"12 bar", kf, {}},
        {"{\"value\": 1, \"s5\": \"1\"}", kf, {}},
        {"{\"level\": 1}", kf, {}},
        {"null", kf, {}},
        {"[1]", kf, {}},
    };
    for (const auto& c : cases) {
        WriteValue request;
        std::string error;
        std::vector<std::uint16_t> words;
        // Encode runs only if parsing succeeded, so the error comes from whichever step refused.
        const bool ok = ParseWritePayload(c.payload, c.gate, request, error) &&
                        Encode(c.gate.format, request, c.gate.min, c.gate.max, words, error);
        EXPECT_EQ(ok, !c.words.empty()) << c.payload << ": " << error;
        if (ok) {
            EXPECT_EQ(words, c.words) << c.payload;
        } else {
            // Every refusal must come with a reason.
            EXPECT_FALSE(error.empty()) << c.payload;
        }
    }
    // A refusal names what the gate takes.
    WriteValue request;
    std::string error;
    // A quoted number given for a scaled KF is refused, and the message names both forms the gate
    // accepts.
    EXPECT_FALSE(ParseWritePayload("\"195\"", scaled, request, error));
    EXPECT_NE(error.find("a JSON number"), std::string::npos) << error;
    EXPECT_NE(error.find("{\"s5\": \"<KF text>\"}"), std::string::npos) << error;
}

// The station's write queue on a clock of the test's own: bounded, every
// order with its deadline, QoS duplicates let in once, closed on stopping.
class WriteQueueTest : public ::testing::Test {
  protected:
    // An order that records its answer under `name`.
    WriteOrder Order(const std::string& name, Clock::time_point deadline, const std::string& key = "") {
        // The answer callback stores the outcome's error text under the order's name. It captures
        // name by value, so it stays valid after Order returns.
        WriteOrder order;
        order.gate = name;
        order.deadline = deadline;
        order.duplicateKey = key;
        order.answer = [this, name](const WriteOutcome& outcome) { answers[name] = outcome.error; };
        return order;
    }
    // t0 lies one hour past the clock's zero, and `later` one hour beyond that, well past every
    // instant the tests step to.
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
    const Clock::time_point later = t0 + std::chrono::hours(1);
    std::map<std::string, std::string> answers;
};

TEST_F(WriteQueueTest, TakesUpToItsCapacityAndAnswersTheRestAtOnce) {
    // Capacity 2: a third push is refused and answered at once. Taking "a" shows the queue hands
    // orders out first in, first out, and frees a place for "d".
    WriteQueue queue(2);
    EXPECT_TRUE(queue.Push(Order("a", later), t0));
    EXPECT_TRUE(queue.Push(Order("b", later), t0));
    EXPECT_FALSE(queue.Push(Order("c", later), t0));
    EXPECT_EQ(answers,
              (std::map<std::string, std::string>{{"c", "the station's write queue is full (2 writes waiting)"}}));
    EXPECT_EQ(queue.Take(t0)->gate, "a");
    EXPECT_TRUE(queue.Push(Order("d", later), t0)) << "a place is free again";
    EXPECT_EQ(queue.Size(), 2U);
}

TEST_F(WriteQueueTest, AnOrderPastItsDeadlineIsAnsweredExpiredAndNeverTaken) {
    WriteQueue queue(16);
    queue.Push(Order("a", t0 + std::chrono::seconds(1)), t0);
    queue.Push(Order("b", t0 + std::chrono::seconds(10)), t0);
    // "a" passed its one-second deadline at 2 s, so this Take answers it as expired, counts it,
    // and hands out "b" instead.
    const auto taken = queue.Take(t0 + std::chrono::seconds(2));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->gate, "b");
    EXPECT_EQ(answers.at("a").rfind("expired: not written", 0), 0U) << answers.at("a");
    EXPECT_EQ(queue.Expired(), 1U);
    queue.Push(Order("c", t0 + std::chrono::seconds(10)), t0);
    // An order taken exactly at its deadline is still in time.
    EXPECT_TRUE(queue.Take(t0 + std::chrono::seconds(10))) << "due at its deadline is still in time";
}

TEST_F(WriteQueueTest, ADuplicateWithinTwoMinutesIsDroppedWithoutAnAnswer) {
    using std::chrono::minutes;
    // The capacity of 5000 holds all 2405 pushes, so none is refused for space and each refusal
    // below is for a duplicate key.
    WriteQueue queue(5000);
    EXPECT_TRUE(queue.Push(Order("first", later, "k"), t0));
    // The same key one minute later is dropped silently and counted, since the first order's
    // answer serves for both.
    EXPECT_FALSE(queue.Push(Order("again", later, "k"), t0 + minutes(1)));
    EXPECT_EQ(answers.count("again"), 0U) << "the first one's answer is the answer";
    EXPECT_TRUE(queue.Push(Order("other", later, "k2"), t0 + minutes(1)));
    // At three minutes, the first "k" is outside the two-minute window, so the same key is
    // accepted as a new request.
    EXPECT_TRUE(queue.Push(Order("new", later, "k"), t0 + minutes(3))) << "past the window: a request of its own";
    // Orders without a key are never taken for duplicates.
    EXPECT_TRUE(queue.Push(Order("no key", later), t0 + minutes(3)));
    EXPECT_TRUE(queue.Push(Order("no key either", later), t0 + minutes(3)));
    EXPECT_EQ(queue.Duplicates(), 1U);
    // 20 requests a second for the whole window are all remembered.
    for (int i = 0; i < 2400; ++i) queue.Push(Order("n", later, "many-" + std::to_string(i)), t0 + minutes(3));
    // At four minutes, even the first and the last of those keys are one minute old and still
    // inside the window, so both are duplicates, making 3 in all.
    EXPECT_FALSE(queue.Push(Order("late duplicate", later, "many-0"), t0 + minutes(4)));
    EXPECT_FALSE(queue.Push(Order("late duplicate", later, "many-2399"), t0 + minutes(4)));
    EXPECT_EQ(queue.Duplicates(), 3U);
}

TEST_F(WriteQueueTest, ClosingAnswersWhatWaitsAndWhatComesAfterGatewayStopping) {
    WriteQueue queue(16);
    queue.Push(Order("a", later), t0);
    queue.Push(Order("b", later), t0);
    // Close answers the waiting orders with "gateway stopping". Later pushes get the same answer
    // and are refused, and Take then yields nothing.
    queue.Close();
    EXPECT_FALSE(queue.Push(Order("c", later), t0));
    EXPECT_EQ(answers, (std::map<std::string, std::string>{
                           {"a", "gateway stopping"}, {"b", "gateway stopping"}, {"c", "gateway stopping"}}));
    EXPECT_FALSE(queue.Take(t0));
}

TEST(ValueText, PeopleAndMachinesSeeTheSameValue) {
    using s5data::Format;
    struct Case {
        GateConfig gate;
        std::vector<std::uint16_t> words;
        const char* machines;  // JSON
        const char* people;
        const char* s5;
    };
    GateConfig unit = GateOf(Format::KF, 0.1);
    unit.unit = "bar";
    // KT 0x1250 is 250 in units of 0.1 s, which is 25.0 s, with "250.1" as its S5 notation. KH
    // 0x8421 reads 33825 in decimal and "8421" in the notation. KF 0xFFF6 is -10. A scaled 195
    // with a factor of 0.1 is 19.5, shown with its unit. Bit 3 of 0x0008 is 1 and has no notation.
    // KC 0x4142 is the text "AB".
    const Case cases[] = {
        {GateOf(Format::KT), {0x1250}, "25.0", "25 s", "250.1"},
        {GateOf(Format::KH), {0x8421}, "33825", "33825", "8421"},
        {GateOf(Format::KF), {0xFFF6}, "-10", "-10", "-10"},
        {unit, {195}, "19.5", "19.5 bar", "195"},
        {GateOf(Format::KF, 1.0, {}, true), {0x0008}, "1", "1", ""},
        {GateOf(Format::KC), {0x4142}, "\"AB\"", "AB", "AB"},
    };
    for (const auto& c : cases) {
        GateSnapshot gate;
        std::string error;
        // Bit gates decode bit 3 and word gates pass -1, so one Decode call serves both kinds.
        ASSERT_TRUE(Decode(c.gate.format, c.gate.format.bit ? 3 : -1, c.words, gate.value, error)) << error;
        gate.hasValue = true;
        // A bit's raw value is the bit itself, not the word it sits in.
        gate.raw = c.gate.format.bit ? 1 : RawOf(c.words);
        EXPECT_EQ(ValueForMachines(c.gate, gate).dump(), c.machines) << c.people;
        EXPECT_EQ(ValueForPeople(c.gate, gate), c.people);
        EXPECT_EQ(S5Notation(c.gate, gate), c.s5) << c.people;
    }
}

TEST(ValueText, NumbersForPeopleHaveSevenDigitsAndNoExponentInTheUsualRange) {
    // The expected texts are those of seven significant digits in the %g style. 12345678 needs
    // eight digits and turns exponential, 1e-05 falls below the plain range, and 0.1 + 0.2 rounds
    // to 0.3.
    const std::pair<double, const char*> cases[] = {
        {20, "20"},
        {100, "100"},
        {250, "250"},
        {0.0001, "0.0001"},
        {-1.5, "-1.5"},
        {1234567, "1234567"},
        {9999999, "9999999"},
        {12345678, "1.234568e+07"},
        {0.00001, "1e-05"},
        {0, "0"},
        {3.14159265, "3.141593"},
        {1e7, "1e+07"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(NumberForPeople(value), text) << value;
}

TEST(Conditions, OneTableSaysWhatEachConditionIsForEveryOutput) {
    int rows = 0;
    // ConditionTable returns the rows and hands back their count through the reference.
    const ConditionRow* table = ConditionTable(rows);
    ASSERT_EQ(rows, 6);
    std::set<std::string> names;
    for (int i = 0; i < rows; ++i) {
        // Names must be unique. insert(...).second is false when a name repeats.
        EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
        // Only a PLC that answers makes the values live.
        EXPECT_EQ(table[i].available, table[i].condition == StationCondition::kOnline) << table[i].name;
        // RowOf must return the table's own row, checked by address, not a copy.
        EXPECT_EQ(&RowOf(table[i].condition), &table[i]);
    }
    EXPECT_STREQ(ConditionName(StationCondition::kStopped), "offline") << "the will's word";
}

}  // namespace
}  // namespace oxak7::gateway
