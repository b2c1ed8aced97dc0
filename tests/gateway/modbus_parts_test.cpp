// The Modbus server's decisions on their own: the frame read off a socket
// and the request read from it, the [modbus] and [[station.modbus]] configuration, the word ranges
// in the poll plan, and the register map's reads and writes.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config.h"
#include "modbus_frame.h"
#include "modbus_map.h"
#include "modbus_request.h"
#include "modbus_server.h"
#include "poll_plan.h"
#include "word_write.h"

namespace oxak7::gateway::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An MBAP header (transaction 1, unit 1) before `pdu`, its length field as the PDU says.
Bytes Frame(const Bytes& pdu) {
    // The header's seven bytes start at zero, and only transaction low byte, length low byte and
    // unit are set. The length counts the unit byte plus the PDU, so a 5-byte PDU gives length 6
    // and a 12-byte frame. The high length byte stays 0, which holds the PDU sizes used here, up
    // to 254 bytes.
    Bytes frame(7 + pdu.size(), 0);
    frame[1] = 1;
    frame[5] = static_cast<std::uint8_t>(pdu.size() + 1);
    frame[6] = 1;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// Each case gives a frame and the verdict, exception, address and count DecodeRequest should
// report. Addresses and counts are big-endian pairs: 0x03E8 is 1000 and 0x07D0 is 2000. Refusals
// still carry the address and count they read: 126 registers is one over the read limit, address
// 65535 with count 2 runs off the end, and function 15 with count 9 needs 2 data bytes but names
// 1.
TEST(ModbusRequest, ReadsWhatTheFrameSaysOrRefusesIt) {
    using V = Request::Verdict;
    struct Case {
        const char* what;
        Bytes frame;
        V verdict;
        Exception exception;
        int address, count;
    };
    // Setting byte 3 makes the protocol identifier 1 instead of 0.
    Bytes badProtocol = Frame({3, 0, 10, 0, 2});
    badProtocol[3] = 1;
    Bytes longerField = Frame({3, 0, 10, 0, 2});
    // A length field of 9 promises 8 PDU bytes where only 5 follow, so the frame is shorter than
    // its header says.
    longerField[5] = 9;
    const Case cases[] = {
        {"read holding registers", Frame({3, 0x03, 0xE8, 0, 100}), V::kServe, Exception::kNone, 1000, 100},
        {"read coils", Frame({1, 0, 5, 0x07, 0xD0}), V::kServe, Exception::kNone, 5, 2000},
        {"125 registers at most", Frame({4, 0, 0, 0, 126}), V::kException, Exception::kIllegalDataValue, 0, 126},
        {"no register", Frame({3, 0, 0, 0, 0}), V::kException, Exception::kIllegalDataValue, 0, 0},
        {"past the last address", Frame({3, 0xFF, 0xFF, 0, 2}), V::kException, Exception::kIllegalDataAddress, 65535,
         2},
        {"coil value neither on nor off", Frame({5, 0, 1, 0x12, 0x34}), V::kException, Exception::kIllegalDataValue, 1,
         1},
        {"unknown function", Frame({0x2B}), V::kException, Exception::kIllegalFunction, 0, 0},
        {"write registers with a byte count not twice the count", Frame({16, 0, 0, 0, 2, 2, 0, 1}), V::kException,
         Exception::kIllegalDataValue, 0, 2},
        {"write coils with a byte count the count does not need", Frame({15, 0, 0, 0, 9, 1, 0xFF}), V::kException,
         Exception::kIllegalDataValue, 0, 9},
        {"data shorter than the byte count", Frame({16, 0, 0, 0, 2, 4, 0, 1}), V::kMalformed, Exception::kNone, 0, 0},
        {"read with a byte too many", Frame({3, 0, 0, 0, 1, 0}), V::kMalformed, Exception::kNone, 0, 0},
        {"read with a byte too few", Frame({3, 0, 0, 0}), V::kMalformed, Exception::kNone, 0, 0},
        {"protocol identifier not 0", badProtocol, V::kMalformed, Exception::kNone, 0, 0},
        {"length field not what came", longerField, V::kMalformed, Exception::kNone, 0, 0},
        {"header only", Bytes{0, 1, 0, 0, 0, 1, 1}, V::kMalformed, Exception::kNone, 0, 0},
    };
    for (const auto& c : cases) {
        const Request request = DecodeRequest(c.frame.data(), c.frame.size());
        EXPECT_EQ(request.verdict, c.verdict) << c.what;
        EXPECT_EQ(request.exception, c.exception) << c.what;
        // A malformed frame has no address or count to compare, so only its verdict and exception
        // are checked.
        if (c.verdict == V::kMalformed) continue;
        EXPECT_EQ(request.address, c.address) << c.what;
        EXPECT_EQ(request.count, c.count) << c.what;
    }
    // A null buffer with a nonzero size is reported as malformed.
    EXPECT_EQ(DecodeRequest(nullptr, 12).verdict, V::kMalformed);
}

TEST(ModbusRequest, TakesTheValuesOfAWrite) {
    // Function 16 at register 2000, two registers, byte count 4, then the words high byte first:
    // 0x12 0x34 becomes 0x1234.
    const Bytes registers = Frame({16, 0x07, 0xD0, 0, 2, 4, 0x12, 0x34, 0xFF, 0xFE});
    const Request words = DecodeRequest(registers.data(), registers.size());
    ASSERT_EQ(words.verdict, Request::Verdict::kServe);
    EXPECT_TRUE(words.IsWrite());
    EXPECT_EQ(words.words, (std::vector<std::uint16_t>{0x1234, 0xFFFE}));
    // Coils 0 to 9: bits of the first byte from its lowest, then the next byte.
    const Bytes coils = Frame({15, 0, 0, 0, 10, 2, 0b0000'0101, 0b10});
    const Request bits = DecodeRequest(coils.data(), coils.size());
    ASSERT_EQ(bits.verdict, Request::Verdict::kServe);
    // 0b0000'0101 sets bits 0 and 2 of the first byte, so coils 0 and 2 are on. 0b10 sets bit 1 of
    // the second byte, which is coil 9.
    EXPECT_EQ(bits.bits, (std::vector<bool>{true, false, true, false, false, false, false, false, false, true}));
    // Function 5 with 0xFF 0x00 as its value turns the coil on, read as one true bit.
    const Bytes on = Frame({5, 0, 7, 0xFF, 0});
    EXPECT_EQ(DecodeRequest(on.data(), on.size()).bits, std::vector<bool>{true});
}

// A connected pair of stream sockets: the client's end and the server's.
struct SocketPair {
    int client = -1;
    int server = -1;
    // If socketpair fails both ends stay -1, and each test asserts the server end before using it.
    SocketPair() {
        int ends[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            client = ends[0];
            server = ends[1];
        }
    }
    // Each end is closed once by its owner; copies are deleted so two objects can never close the
    // same descriptor.
    ~SocketPair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// Frames sent into one end of a socket pair and read off the other: each
// read whole by its length field, whatever the function, so that the frame
// behind it is read as sent; a length no frame can have ends the connection.
TEST(ModbusFrame, ReadsEachFrameWholeByItsLengthField) {
    using R = FrameRead;
    // A 253-byte PDU gives a length field of 254 and a 260-byte frame, the largest ReadFrame
    // accepts; one more PDU byte is refused as kBroken.
    const Bytes longest = Frame(Bytes(253, 0x41));
    const Bytes tooLong = Frame(Bytes(254, 0x41));
    // A length field of 1 covers the unit byte alone, with no function code.
    const Bytes unitAlone = {0, 1, 0, 0, 0, 1, 1};
    Bytes cutShort = Frame({3, 0, 0, 0, 1});
    // Dropping the last byte leaves the length field promising one byte more than is sent.
    cutShort.pop_back();
    struct Case {
        const char* what;
        Bytes sent;
        bool closes;  // the client closes after sending
        R read;
        std::size_t length;
        Exception exception;
    };
    const Case cases[] = {
        {"diagnostics with four data bytes", Frame({8, 0, 0, 0x12, 0x34}), false, R::kFrame, 12,
         Exception::kIllegalFunction},
        {"read device identification", Frame({0x2B, 0x0E, 1, 0}), false, R::kFrame, 11, Exception::kIllegalFunction},
        {"an unknown function without data", Frame({0x41}), false, R::kFrame, 8, Exception::kIllegalFunction},
        {"the longest frame", longest, false, R::kFrame, 260, Exception::kIllegalFunction},
        {"a read served", Frame({3, 0, 0, 0, 1}), false, R::kFrame, 12, Exception::kNone},
        {"a length field past the longest frame", tooLong, false, R::kBroken, 0, Exception::kNone},
        {"a length field of the unit alone", unitAlone, false, R::kBroken, 0, Exception::kNone},
        {"a frame cut short by the client's close", cutShort, true, R::kBroken, 0, Exception::kNone},
        {"a frame whose rest does not come", cutShort, false, R::kBroken, 0, Exception::kNone},
        {"a header cut short", Bytes{0, 1, 0}, false, R::kBroken, 0, Exception::kNone},
        {"nothing, then the client's close", Bytes{}, true, R::kEnded, 0, Exception::kNone},
        {"nothing for the idle time", Bytes{}, false, R::kEnded, 0, Exception::kNone},
    };
    // A second frame follows every frame expected to be read, so the test can show the first read
    // took exactly its length field's bytes and left the next one whole.
    const Bytes next = Frame({3, 0x03, 0xE8, 0, 3});
    // Both waits are 50 ms, so the cases that depend on silence, an idle client or a frame whose
    // rest never comes, end quickly.
    const FrameTimes times{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
    const auto check = [&](const Case& c) {
        const SocketPair pair;
        ASSERT_GE(pair.server, 0);
        Bytes sent = c.sent;
        // Only readable frames get the follow-up appended; for broken or ended reads there is
        // nothing after them to check.
        if (c.read == R::kFrame) sent.insert(sent.end(), next.begin(), next.end());
        ASSERT_EQ(send(pair.client, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
        // Shutting the write side makes the server see end of stream after the sent bytes,
        // separating a close from a stall.
        if (c.closes) shutdown(pair.client, SHUT_WR);
        FrameBuffer frame{};
        std::size_t length = 0;
        ASSERT_EQ(ReadFrame(pair.server, frame, length, times), c.read);
        if (c.read != R::kFrame) return;
        ASSERT_EQ(length, c.length);
        // The frame buffer is compared only over the bytes sent; anything past them is not part of
        // this frame.
        EXPECT_TRUE(std::equal(c.sent.begin(), c.sent.end(), frame.begin()));
        const Request request = DecodeRequest(frame.data(), length);
        // Functions 8, 0x2B and 0x41 are read whole by length yet answered as an illegal function,
        // while function 3 is served.
        EXPECT_EQ(request.verdict,
                  c.exception == Exception::kNone ? Request::Verdict::kServe : Request::Verdict::kException);
        EXPECT_EQ(request.exception, c.exception);
        // The frame behind it, as sent.
        ASSERT_EQ(ReadFrame(pair.server, frame, length, times), R::kFrame);
        ASSERT_EQ(length, next.size());
        EXPECT_TRUE(std::equal(next.begin(), next.end(), frame.begin()));
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels failures inside the lambda; an ASSERT there returns only from the
        // lambda, so the loop goes on to the next case.
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// One station, unit 3, with four gates in DB1 and DB10 and six Modbus entries: two word ranges,
// two register-mapped gates and two coils. Only the first range is read-only and only group fast
// exists.
constexpr char kStation[] = R"([groups]
fast = 1
[modbus]
enabled = true
[[station]]
name = "press"
port = "/dev/ttyS0"
number = 3
[[station.gate]]
name = "setpoint"
address = "DB1.DW0"
format = "KF"
writable = true
min = -1000
max = 1000
[[station.gate]]
name = "flow"
address = "DB1.DW10"
format = "KG"
writable = true
[[station.gate]]
name = "motor"
address = "DB1.D20.3"
writable = true
[[station.gate]]
name = "alarm"
address = "DB10.D4.0"
[[station.modbus]]
db = 10
words = "0-99"
register = 1000
[[station.modbus]]
db = 1
words = "30-39"
register = 2000
writable = true
[[station.modbus]]
gate = "setpoint"
register = 0
[[station.modbus]]
gate = "flow"
register = 10
[[station.modbus]]
gate = "motor"
coil = 0
[[station.modbus]]
gate = "alarm"
coil = 1
)";

// On parse errors the first is described in the failure message, and an empty config is returned
// so the caller's checks fail instead of dereferencing an empty optional.
GatewayConfig Loaded(const std::string& text) {
    const LoadResult result = ParseConfig(text, "t.toml", {});
    EXPECT_TRUE(result.errors.empty()) << (result.errors.empty() ? "" : Describe("t.toml", result.errors.front()));
    return result.config.value_or(GatewayConfig{});
}

// bind, port and maxConnections are not in the text, so the values checked are the defaults
// ParseConfig fills in.
TEST(ModbusConfig, ReadsTheServerAndTheMap) {
    const GatewayConfig config = Loaded(kStation);
    EXPECT_TRUE(config.modbus.enabled);
    EXPECT_EQ(config.modbus.bind, "127.0.0.1");
    EXPECT_EQ(config.modbus.port, 502);
    EXPECT_EQ(config.modbus.maxConnections, 16);
    ASSERT_EQ(config.stations.size(), 1U);
    const StationConfig& station = config.stations[0];
    EXPECT_EQ(station.ModbusUnit(), 3);  // the station's number
    ASSERT_EQ(station.wordRanges.size(), 2U);
    EXPECT_EQ(station.wordRanges[0].db, 10);
    // "0-99" gives a count of 100 words.
    EXPECT_EQ(station.wordRanges[0].count, 100);
    EXPECT_FALSE(station.wordRanges[0].writable);
    EXPECT_TRUE(station.wordRanges[1].writable);
    // The entry names no group; fast is the only group defined.
    EXPECT_EQ(station.wordRanges[1].group, "fast");
    ASSERT_EQ(station.modbus.mappings.size(), 6U);
    // mappings[3] is gate flow, a KG value spanning two registers; mappings[4] is motor, mapped to
    // a coil.
    EXPECT_EQ(station.modbus.mappings[3].count, 2);  // KG: two registers
    EXPECT_TRUE(station.modbus.mappings[4].bit);

    // The ranges are read with the gates: DB1's gates and words 30-39 in one block.
    const StationPlan plan = PlanStation(station, config);
    ASSERT_EQ(plan.groups.size(), 1U);
    ASSERT_EQ(plan.groups[0].reads.size(), 2U);
    const PlannedRead& db1 = plan.groups[0].reads[0];
    EXPECT_EQ(db1.db, 1);
    EXPECT_EQ(db1.count, 40);
    EXPECT_EQ(db1.gates.size(), 3U);
    EXPECT_EQ(db1.ranges, std::vector<int>{1});
    EXPECT_EQ(plan.groups[0].reads[1].ranges, std::vector<int>{0});
    // A range the PLC refused is left out like a refused gate.
    const StationPlan without = PlanStation(station, config, {}, {true, false});
    EXPECT_EQ(without.groups[0].reads.size(), 2U);  // DB10's gate alarm stays
    EXPECT_TRUE(without.groups[0].reads[1].ranges.empty());

    // Range 0 starts at register 1000 with 100 words, giving 1000-1099; being read-only it is
    // offered as input registers too.
    const std::string map = DescribeMap(config);
    EXPECT_NE(map.find("unit 3: station press"), std::string::npos) << map;
    EXPECT_NE(map.find("holding registers 1000-1099 and input registers: DB10.DW0-99"), std::string::npos) << map;
    EXPECT_NE(map.find("holding registers 10-11: gate flow (DB1.DW10, KG, IEEE 754 single, high word first)"),
              std::string::npos)
        << map;
    EXPECT_NE(map.find("coil 1 and discrete input: gate alarm"), std::string::npos) << map;
}

TEST(ModbusConfig, RefusesWhatCannotBeMeantAtItsPlace) {
    // Lines 1 to 11; the first [[station.modbus]] is line 12.
    const auto station = [](const std::string& name, const std::string& extra) {
        return "[[station]]\nname = \"" + name + "\"\nport = \"/dev/tty" + name + "\"\n" + extra +
               "[[station.gate]]\nname = \"g\"\naddress = \"DB1.DW0\"\n"
               "[[station.gate]]\nname = \"b\"\naddress = \"DB1.D1.0\"\n";
    };
    const std::string head = "[groups]\nfast = 1\n" + station("s", "");
    struct Case {
        const char* what;
        std::string text;
        int line, column;
        const char* message;
    };
    const Case cases[] = {
        {"overlapping registers",
         head + "[[station.modbus]]\ndb = 1\nwords = \"0-9\"\nregister = 5\n"
                "[[station.modbus]]\ngate = \"g\"\nregister = 14\n",
         16, 1, "registers 14-14 overlap registers 5-14 of the entry at line 12"},
        {"overlapping coils",
         head + "[[station.modbus]]\ngate = \"b\"\ncoil = 3\n[[station.modbus]]\ngate = \"b\"\ncoil = 3\n", 15, 1,
         "coils 3-3 overlap"},
        {"a gate of no name", head + "[[station.modbus]]\ngate = \"x\"\nregister = 1\n", 13, 8, "names no gate"},
        {"a bit gate with a register", head + "[[station.modbus]]\ngate = \"b\"\nregister = 1\n", 14, 12,
         "give it a coil"},
        {"words backwards", head + "[[station.modbus]]\ndb = 1\nwords = \"9-3\"\nregister = 1\n", 14, 9,
         "words run from 0 to 254"},
        {"words not a span", head + "[[station.modbus]]\ndb = 1\nwords = \"a-b\"\nregister = 1\n", 14, 9,
         "give the first and last word"},
        {"past the last register", head + "[[station.modbus]]\ndb = 1\nwords = \"0-9\"\nregister = 65530\n", 15, 12,
         "runs past register 65535"},
        {"a range without a register", head + "[[station.modbus]]\ndb = 1\nwords = \"0-9\"\n", 12, 1,
         "has no 'register'"},
        {"an unknown key", head + "[[station.modbus]]\ngate = \"g\"\nregister = 1\nscale = 2\n", 15, 1,
         "unknown key 'scale'"},
        {"a bind that is no address", "[modbus]\nbind = \"example\"\n", 2, 8, "no IPv4 or IPv6 address"},
        {"two stations on one unit",
         "[groups]\nfast = 1\n" + station("s", "modbus_unit = 4\n") +
             "[[station.modbus]]\ngate = \"g\"\nregister = 1\n" + station("t", "modbus_unit = 4\n") +
             "[[station.modbus]]\ngate = \"g\"\nregister = 1\n",
         16, 1, "answers to Modbus unit 4 like station 's'"},
    };
    for (const auto& c : cases) {
        const LoadResult result = ParseConfig(c.text, "t.toml", {});
        ASSERT_FALSE(result.errors.empty()) << c.what;
        const ConfigError& error = result.errors.front();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
        EXPECT_EQ(error.column, c.column) << c.what << ": " << error.message;
    }
}

// A writable range writes its words past every gate's checks: over a gate
// that is read-only (a bit of the word included) or has a limit it is
// refused at its `writable`, naming the gate.
TEST(ModbusConfig, RefusesAWritableRangeOverAGuardedGate) {
    // Lines 1 to 36; the entry's `writable` is line 41, its value at column 12.
    const std::string head = R"([groups]
fast = 1
[[station]]
name = "s"
port = "/dev/ttyS0"
[[station.gate]]
name = "setpoint"
address = "DB1.DW0"
format = "KF"
writable = true
min = -1000
max = 1000
[[station.gate]]
name = "ceiling"
address = "DB1.DW1"
writable = true
max = 50
[[station.gate]]
name = "status"
address = "DB1.DW3"
format = "KH"
[[station.gate]]
name = "alarm"
address = "DB1.D4.0"
[[station.gate]]
name = "valve"
address = "DB1.D5.1"
writable = true
[[station.gate]]
name = "speed"
address = "DB1.DW6"
writable = true
[[station.gate]]
name = "flow"
address = "DB1.DW8"
format = "KG"
)";
    const auto range = [&head](int db, const std::string& words, bool writable) {
        return head + "[[station.modbus]]\ndb = " + std::to_string(db) + "\nwords = \"" + words +
               "\"\nregister = 100\nwritable = " + (writable ? "true" : "false") + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;  // empty: taken
    };
    // DW3 is status, read-only. DW0 and DW1 carry limits. Word 4 holds alarm's read-only bit.
    // Range 9-12 hits the second word of flow, whose KG value takes DW8-9. Valve and speed are
    // writable without limits, so ranges over them are taken.
    const Case cases[] = {
        {"over a read-only word gate", range(1, "2-3", true),
         "writable words DB1.DW2-3 cover read-only gate 'status' (DB1.DW3, line 18)"},
        {"over a gate with min and max", range(1, "0", true),
         "writable words DB1.DW0 cover gate 'setpoint' (DB1.DW0, line 6), which has limits"},
        {"over a gate with a max only", range(1, "1", true),
         "cover gate 'ceiling' (DB1.DW1, line 13), which has limits"},
        {"over the word of a read-only bit", range(1, "4", true), "cover read-only gate 'alarm' (DB1.D4.0, line 22)"},
        {"over the second word of a read-only KG gate", range(1, "9-12", true), "cover read-only gate 'flow'"},
        {"over a writable bit", range(1, "5", true), ""},
        {"over a writable gate without limits", range(1, "6", true), ""},
        {"next to the gates", range(1, "10-20", true), ""},
        {"in another data block", range(2, "0-9", true), ""},
        {"read-only over every gate", range(1, "0-9", false), ""},
    };
    for (const auto& c : cases) {
        const LoadResult result = ParseConfig(c.text, "t.toml", {});
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(result.errors.empty())
                << c.what << ": " << (result.errors.empty() ? "" : result.errors.front().message);
            continue;
        }
        // A range over one guarded gate must give exactly one error, not one per word.
        EXPECT_EQ(result.errors.size(), 1U) << c.what;
        if (result.errors.empty()) continue;
        const ConfigError& error = result.errors.front();
        EXPECT_NE(error.message.find(c.refusal), std::string::npos) << c.what << ": " << error.message;
        EXPECT_EQ(error.line, 41) << c.what;
        EXPECT_EQ(error.column, 12) << c.what;
    }
    // Each gate the range covers is named in a refusal of its own.
    std::vector<std::string> named;
    // Words 0-9 writable cover every gate but valve and speed, so five refusals are expected in
    // gate order. Each gate name is cut from between "gate '" and the next quote.
    for (const auto& error : ParseConfig(range(1, "0-9", true), "t.toml", {}).errors) {
        const auto from = error.message.find("gate '") + 6;
        named.push_back(error.message.substr(from, error.message.find('\'', from) - from));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"setpoint", "ceiling", "status", "alarm", "flow"}));
}

// The station's snapshot as the poller keeps it, every value good.
StationSnapshot GoodSnapshot(const StationConfig& station) {
    StationSnapshot snapshot;
    snapshot.condition = StationCondition::kOnline;
    for (const auto& range : station.wordRanges) {
        WordRangeSnapshot words;
        words.db = range.db;
        words.word = range.word;
        for (int i = 0; i < range.count; ++i) words.words.push_back(static_cast<std::uint16_t>(range.db * 1000 + i));
        words.quality.assign(static_cast<std::size_t>(range.count), Quality::kGood);
        snapshot.ranges.push_back(words);
    }
    for (const auto& gate : station.gates) {
        GateSnapshot value;
        value.name = gate.name;
        value.hasValue = true;
        value.quality = Quality::kGood;
        snapshot.gates.push_back(value);
    }
    // Gates follow config order: setpoint, flow, motor, alarm. 0xFF06 is -250 as a 16-bit two's
    // complement word, and alarm's raw 1 reads as an on coil while motor stays off.
    snapshot.gates[0].raw = 0xFF06;  // setpoint: -250
    snapshot.gates[1].value.number = 2.5;
    snapshot.gates[3].raw = 1;
    return snapshot;
}

// Builds a request already marked to be served, skipping DecodeRequest, so the map's reads and
// writes are tested alone.
Request Read(Function function, int address, int count) {
    Request request;
    request.verdict = Request::Verdict::kServe;
    request.function = static_cast<std::uint8_t>(function);
    request.address = address;
    request.count = count;
    return request;
}

// Only unit 3 is mapped, so unit 1 finds nothing. 2.5 as an IEEE 754 single is 0x40200000, split
// high word first into 0x4020 and 0x0000, the registers flow must read as.
TEST(ModbusMap, ReadsFromTheSnapshotOrSaysWhyNot) {
    const GatewayConfig config = Loaded(kStation);
    const std::vector<UnitMap> map = BuildMap(config);
    ASSERT_NE(FindUnit(map, 3), nullptr);
    EXPECT_EQ(FindUnit(map, 1), nullptr);
    const UnitMap& unit = *FindUnit(map, 3);
    const StationSnapshot good = GoodSnapshot(config.stations[0]);
    std::uint16_t high = 0, low = 0;
    FloatToRegisters(2.5F, high, low);
    EXPECT_EQ(high, 0x4020);
    EXPECT_EQ(low, 0x0000);

    struct Case {
        const char* what;
        Request request;
        Exception exception;
        std::vector<std::uint16_t> values;
    };
    using F = Function;
    // Register 1098 is word 98 of DB10's range, so 10098 and 10099. Coils 0 and 1 are motor off
    // and alarm on. 1099 plus one runs past the range's last register, 999 starts before it, and 0
    // to 10 crosses the unmapped registers 1 to 9.
    const Case cases[] = {
        {"words of a range", Read(F::kReadHoldingRegisters, 1098, 2), Exception::kNone, {10098, 10099}},
        {"read-only words as input registers", Read(F::kReadInputRegisters, 1000, 1), Exception::kNone, {10000}},
        {"a word gate and a KG gate", Read(F::kReadHoldingRegisters, 10, 2), Exception::kNone, {0x4020, 0}},
        {"a KF gate's word", Read(F::kReadHoldingRegisters, 0, 1), Exception::kNone, {0xFF06}},
        {"coils", Read(F::kReadCoils, 0, 2), Exception::kNone, {0, 1}},
        {"a read-only coil as discrete input", Read(F::kReadDiscreteInputs, 1, 1), Exception::kNone, {1}},
        {"a writable coil is no discrete input",
         Read(F::kReadDiscreteInputs, 0, 1),
         Exception::kIllegalDataAddress,
         {}},
        {"writable words are no input registers",
         Read(F::kReadInputRegisters, 2000, 1),
         Exception::kIllegalDataAddress,
         {}},
        {"unmapped", Read(F::kReadHoldingRegisters, 500, 1), Exception::kIllegalDataAddress, {}},
        {"into a gap", Read(F::kReadHoldingRegisters, 1099, 2), Exception::kIllegalDataAddress, {}},
        {"from a gap", Read(F::kReadHoldingRegisters, 999, 2), Exception::kIllegalDataAddress, {}},
        {"between two gates", Read(F::kReadHoldingRegisters, 0, 11), Exception::kIllegalDataAddress, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> values;
        EXPECT_EQ(ReadValues(unit, good, c.request, values), c.exception) << c.what;
        if (c.exception == Exception::kNone) {
            EXPECT_EQ(values, c.values) << c.what;
        }
    }

    std::vector<std::uint16_t> values;
    StationSnapshot stale = good;
    // Word 50 is register 1050: a read of 1040-1059 includes it and fails, while 1051-1070 stays
    // clear of it and is served.
    stale.ranges[0].quality[50] = Quality::kStale;
    EXPECT_EQ(ReadValues(unit, stale, Read(F::kReadHoldingRegisters, 1040, 20), values),
              Exception::kGatewayTargetFailed);
    EXPECT_EQ(ReadValues(unit, stale, Read(F::kReadHoldingRegisters, 1051, 20), values), Exception::kNone);
    StationSnapshot badGate = good;
    badGate.gates[1].quality = Quality::kBad;
    EXPECT_EQ(ReadValues(unit, badGate, Read(F::kReadHoldingRegisters, 10, 2), values),
              Exception::kGatewayTargetFailed);
    // A station not answering fails every mapped read with kGatewayTargetFailed, however good its
    // stored values.
    StationSnapshot offline = good;
    offline.condition = StationCondition::kNoAnswer;
    EXPECT_EQ(ReadValues(unit, offline, Read(F::kReadHoldingRegisters, 1000, 1), values),
              Exception::kGatewayTargetFailed);
    // An unmapped address is said as such whatever the station's condition.
    EXPECT_EQ(ReadValues(unit, offline, Read(F::kReadHoldingRegisters, 500, 1), values),
              Exception::kIllegalDataAddress);
}

// The count comes from the bits when any are given, otherwise from the words, as a decoded write
// would carry it.
Request Write(Function function, int address, std::vector<std::uint16_t> words, std::vector<bool> bits = {}) {
    Request request = Read(function, address, static_cast<int>(bits.empty() ? words.size() : bits.size()));
    request.words = std::move(words);
    request.bits = std::move(bits);
    return request;
}

TEST(ModbusMap, WritesBecomeTheStationsOrders) {
    const GatewayConfig config = Loaded(kStation);
    const std::vector<UnitMap> map = BuildMap(config);
    const UnitMap& unit = *FindUnit(map, 3);
    using F = Function;
    std::vector<PlannedWrite> writes;
    std::string why;

    // Register 2003 is three past the range's start at 2000, so DB1 word 30 + 3 = 33, with three
    // words written from there.
    ASSERT_EQ(PlanWrite(unit, Write(F::kWriteMultipleRegisters, 2003, {1, 2, 3}), writes, why), Exception::kNone);
    ASSERT_EQ(writes.size(), 1U);
    ASSERT_TRUE(writes[0].words);
    EXPECT_EQ(writes[0].words->db, 1);
    EXPECT_EQ(writes[0].words->word, 33);
    EXPECT_EQ(writes[0].words->words, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(writes[0].what, "registers 2003-2005");

    // A KF gate's register holds the word: -250 goes as the S5 notation of that word.
    writes.clear();
    ASSERT_EQ(PlanWrite(unit, Write(F::kWriteSingleRegister, 0, {0xFF06}), writes, why), Exception::kNone);
    EXPECT_EQ(writes[0].gate, "setpoint");
    EXPECT_EQ(writes[0].value.kind, WriteValue::Kind::kS5Text);
    EXPECT_EQ(writes[0].value.text, "-250");

    writes.clear();
    // 0x4020 and 0 are the two halves of 2.5, turned back into a number for gate flow.
    ASSERT_EQ(PlanWrite(unit, Write(F::kWriteMultipleRegisters, 10, {0x4020, 0}), writes, why), Exception::kNone);
    EXPECT_EQ(writes[0].gate, "flow");
    EXPECT_EQ(writes[0].value.kind, WriteValue::Kind::kNumber);
    EXPECT_EQ(writes[0].value.number, 2.5);

    writes.clear();
    ASSERT_EQ(PlanWrite(unit, Write(F::kWriteSingleCoil, 0, {}, {true}), writes, why), Exception::kNone);
    EXPECT_EQ(writes[0].gate, "motor");
    EXPECT_TRUE(writes[0].value.boolean);

    struct Refusal {
        const char* what;
        Request request;
        Exception exception;
        const char* why;
    };
    // Register 11 is flow's second half alone. 5000 exceeds setpoint's max of 1000. 0x7FC0 0x0000
    // is a NaN bit pattern. The unmapped case's empty reason matches any text, so only its
    // exception is checked.
    const Refusal refusals[] = {
        {"read-only words", Write(F::kWriteSingleRegister, 1000, {1}), Exception::kIllegalDataAddress, "read-only"},
        {"a read-only coil", Write(F::kWriteSingleCoil, 1, {}, {true}), Exception::kIllegalDataAddress, "read-only"},
        {"unmapped", Write(F::kWriteSingleRegister, 3000, {1}), Exception::kIllegalDataAddress, ""},
        {"half a KG gate", Write(F::kWriteSingleRegister, 11, {1}), Exception::kIllegalDataAddress,
         "write them together"},
        {"beyond a gate's limits (5000)", Write(F::kWriteSingleRegister, 0, {5000}), Exception::kIllegalDataValue,
         "outside the gate's limits"},
        {"no finite number", Write(F::kWriteMultipleRegisters, 10, {0x7FC0, 0}), Exception::kIllegalDataValue,
         "no finite number"},
    };
    for (const auto& r : refusals) {
        writes.clear();
        why.clear();
        EXPECT_EQ(PlanWrite(unit, r.request, writes, why), r.exception) << r.what;
        EXPECT_NE(why.find(r.why), std::string::npos) << r.what << ": " << why;
    }
}

TEST(ModbusWords, SayWhichWordsWereWritten) {
    // Four words from DB1 word 30, so DW30 to DW33.
    const WordsToWrite request{1, 30, {1, 2, 3, 4}};
    WriteOutcome outcome;
    EXPECT_EQ(DescribeWordsTaken(request, outcome), "which words were written is not known");
    // Adjacent words with the same outcome merge into one span, 30-31 and 32-33; alternating
    // outcomes are listed one by one.
    outcome.wordsTaken = {true, true, false, false};
    EXPECT_EQ(DescribeWordsTaken(request, outcome), "DB1.DW30-31 written, DB1.DW32-33 not");
    outcome.wordsTaken = {false, true, false, true};
    EXPECT_EQ(DescribeWordsTaken(request, outcome), "DB1.DW31, DB1.DW33 written, DB1.DW30, DB1.DW32 not");
    outcome.wordsTaken = {false, false, false, false};
    EXPECT_EQ(DescribeWordsTaken(request, outcome), "none written (DB1.DW30-33 not)");
}

// Requests total 10 + 2 = 12. Exception codes 2 and 11 are Modbus illegal data address and gateway
// target failed. Counters left unset appear as 0, and the vector comparison also fixes the order
// of the figures.
TEST(ModbusServer, FiguresCountEveryFunctionAndException) {
    ServerCounters counters;
    counters.requests = {{3, 10}, {16, 2}};
    counters.exceptions = {{2, 1}, {11, 4}};
    counters.connections = 1;
    counters.refused = 3;
    const auto figures = Figures(counters);
    const std::vector<std::pair<std::string, double>> expected = {{"requests", 12},
                                                                  {"fc3", 10},
                                                                  {"fc16", 2},
                                                                  {"exception_illegal_address", 1},
                                                                  {"exception_target_failed", 4},
                                                                  {"connections", 1},
                                                                  {"connections_accepted", 0},
                                                                  {"connections_refused", 3},
                                                                  {"malformed", 0}};
    EXPECT_EQ(figures, expected);
}

}  // namespace
}  // namespace oxak7::gateway::modbus
