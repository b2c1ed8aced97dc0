// A station driven through the kit against the simulator.
#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace oxak7::hostkit {
namespace {

// Driver(), StartSimulator and PortName come from KitTest.
class StationTest : public KitTest {};

TEST_F(StationTest, HasAWorkspaceOfTheReportedSize) {
    Station station(Driver(), 1);
    EXPECT_EQ(station.WorkspaceSize(), static_cast<std::size_t>(Driver().Info().workspaceSize));
    // The workspace address must be a multiple of 8, so 8-byte values at its start are aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(station.Workspace()) % 8, 0u);
    const DriverInfo info = station.Info();
    EXPECT_EQ(info.workspaceSize, OXA_WORKSPACE_SIZE);
    // Exactly one GetOxaInfo exit line may be in this station's log after constructing it and
    // calling Info.
    EXPECT_EQ(station.Log().CountLines("OXAK7> GetOxaInfo() exited"), 1) << station.Log().Dump();
}

TEST_F(StationTest, ReadsAndWritesThePlcsMemory) {
    auto plc = StartSimulator(0);
    Station station(Driver(), 1);
    // The port must be opened by ColdStart before any transfer; with the port closed a read gives
    // OXA_NOT_DONE, as shown further on.
    ASSERT_EQ(station.ColdStart(PortName(0), 50), OXA_DONE) << station.Log().Dump();

    std::uint16_t value = 0xDEAD;
    // A bit number of -1 selects the whole word.
    ASSERT_EQ(station.ReadSingle(10, 6, -1, value), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(value, plc->ReadBlockWord(10, 6));
    std::vector<std::uint16_t> words(5, 0);
    ASSERT_EQ(station.ReadBlock(10, 2, words), OXA_DONE) << station.Log().Dump();
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], plc->ReadBlockWord(10, 2 + i)) << i;
    ASSERT_EQ(station.WriteSingle(1, 2, -1, 0x1234), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(plc->ReadBlockWord(1, 2), 0x1234);
    // Setting bit 15 of 0x1234 gives 0x1234 | 0x8000 = 0x9234, and reading bit 15 back gives 1.
    ASSERT_EQ(station.WriteSingle(1, 2, 15, 1), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(plc->ReadBlockWord(1, 2), 0x9234);
    ASSERT_EQ(station.ReadSingle(1, 2, 15, value), OXA_DONE);
    EXPECT_EQ(value, 1);

    // A failed read leaves the value as it was.
    value = 0xBEEF;
    // Block 99 is one the simulator does not hold, so the read fails and must not touch the
    // caller's value.
    EXPECT_EQ(station.ReadSingle(99, 0, -1, value), OXA_FAILED);
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(StationTest, ChecksAddressesAndKeepsNoPointerToTheText) {
    Station station(Driver(), 1);
    struct Case {
        const char* text;
        bool block;
        std::int32_t gateTypeOrSize;
        std::int32_t result;
        std::int32_t db, word, bit;
    };
    // Each case gives the text, whether the block parser is used, the gate type or block size, the
    // expected result and the parsed block, word and bit: "00100303" with gate type 6 yields block
    // 1, word 3, bit 3, and the 'x' in "01x006  " is refused.
    const Case cases[] = {
        {"010006  ", false, 0, OXA_DONE, 10, 6, -1},
        {"00100303", false, 6, OXA_DONE, 1, 3, 3},
        {"01x006  ", false, 0, OXA_NOT_DONE, 0, 0, 0},
        {"010000  ", true, 255, OXA_DONE, 10, 0, -1},
    };
    for (const Case& c : cases) {
        GateAddress address{};
        const std::int32_t result = c.block ? station.CheckBlock(c.text, c.gateTypeOrSize, address)
                                            : station.CheckSingle(c.text, c.gateTypeOrSize, address);
        EXPECT_EQ(result, c.result) << c.text << "\n" << station.Log().Dump();
        // After either parser the record's text pointer is null, whatever the result.
        EXPECT_EQ(address.text, nullptr);
        // Parsed fields are checked only on success; a refused text is held to no values.
        if (c.result != OXA_DONE) continue;
        EXPECT_EQ(address.dbNumber, c.db) << c.text;
        EXPECT_EQ(address.wordAddress, c.word) << c.text;
        EXPECT_EQ(address.bitNumber, c.bit) << c.text;
    }
}

// The port is the station's alone while it is open: a station that goes
// away without CloseCom would leave it locked for the next one. The port may
// have been opened by a typed command or by a raw call.
TEST_F(StationTest, AStationThatGoesAwayClosesItsPort) {
    auto plc = StartSimulator(0);
    using Open = std::int32_t (*)(Station&, const std::string&);
    // Three ways to end up with the port open: the typed ColdStart, a StartParams passed straight
    // to Call, and an open, close and ReOpenCom, so that the last call to hold the port is
    // ReOpenCom.
    const std::pair<const char*, Open> ways[] = {
        {"ColdStart", [](Station& s, const std::string& port) { return s.ColdStart(port, 50); }},
        {"raw ColdStart",
         [](Station& s, const std::string& port) {
             StartParams params = MakeStartParams(port, 50, k9600_8E1);
             return s.Call(OXA_COLD_START, &params);
         }},
        {"ReOpenCom after closing",
         [](Station& s, const std::string& port) {
             // Any failure on the way is returned as OXA_FAILED, which the assertion below then
             // rejects.
             if (s.ColdStart(port, 50) != OXA_DONE || s.CloseCom() != OXA_DONE) return OXA_FAILED + 0;
             return s.ReOpenCom();
         }},
    };
    for (const auto& [name, open] : ways) {
        {
            Station first(Driver(), 1);
            ASSERT_EQ(open(first, PortName(0)), OXA_DONE) << name << "\n" << first.Log().Dump();
            Station rival(Driver(), 2);
            // The rival must be refused while the first station holds the port; if it could open,
            // the check after the scope would prove nothing.
            ASSERT_NE(rival.ColdStart(PortName(0), 50), OXA_DONE)
                << "the port is not exclusive; the test shows nothing";
        }
        // Both stations were destroyed at the inner scope's end without CloseCom, so only their
        // destruction can have freed the port this third station opens.
        Station second(Driver(), 3);
        EXPECT_EQ(second.ColdStart(PortName(0), 50), OXA_DONE) << name << "\n" << second.Log().Dump();
    }
}

TEST_F(StationTest, CloseReopenAndChangeTheLine) {
    auto plc = StartSimulator(0);
    Station station(Driver(), 1);
    ASSERT_EQ(station.ColdStart(PortName(0), 50, LineSettings{9600, 8, 0, 0}), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(station.WarmStart(), OXA_DONE);
    EXPECT_EQ(station.CloseCom(), OXA_DONE);
    std::uint16_t value = 0;
    // With the port closed the read is not done rather than failed.
    EXPECT_EQ(station.ReadSingle(10, 6, -1, value), OXA_NOT_DONE);  // port closed
    EXPECT_EQ(station.ReOpenCom(), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(station.ReadSingle(10, 6, -1, value), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(station.CloseCom(), OXA_DONE);
    // Called after CloseCom, ChangeOxaParams opens the port itself with timeout 30 at 19200 baud,
    // so the next read works without ReOpenCom.
    EXPECT_EQ(station.ChangeOxaParams(PortName(0), 30, LineSettings{19200, 8, 0, 0}), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(station.ReadSingle(10, 6, -1, value), OXA_DONE) << station.Log().Dump();
}

TEST_F(StationTest, StationsCanShareOneLog) {
    LogCapture shared;
    // Both stations are given the same LogCapture, so Log() returns it and each station's Info
    // adds one line, two in all.
    Station first(Driver(), 1, &shared);
    Station second(Driver(), 2, &shared);
    first.Info();
    second.Info();
    EXPECT_EQ(&first.Log(), &shared);
    EXPECT_EQ(shared.CountLines("OXAK7> GetOxaInfo() exited"), 2) << shared.Dump();
}

}  // namespace
}  // namespace oxak7::hostkit
