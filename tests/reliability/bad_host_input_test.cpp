// What the driver does with host input that no host should pass: every
// request gets a defined answer and nothing crashes or writes where it
// should not. Run on the fake platform; the sanitizer build checks the
// memory accesses.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "oxak7/hostkit/working_folder.h"
#include "oxak7/oxak7.h"

namespace {

class BadHostInput : public DriverTest {
  protected:
    // Wraps the arguments in a request whose fourth field is zero and hands it straight to
    // OxaMain, so each test sees the entry point's own code; workspace and params may be null on
    // purpose.
    static std::int32_t Call(std::uint32_t command, void* workspace, void* params, std::uint32_t station = 0) {
        OxaRequest request{workspace, command, station, 0, params};
        return OxaMain(&request);
    }

    // A workspace whose port COM1 is open, as ColdStart leaves it.
    void StartOnCom1() {
        // The fake device must exist before ColdStart, which is asked to open the port (openFlag
        // 1); the start is asserted as OXA_DONE so a test never runs on a half-started workspace.
        fake::AddDevice("COM1");
        StartParams start{};
        std::strcpy(start.portName, "COM1");
        start.openFlag = 1;
        start.readTimeout = 10;
        start.line = LineSettings{9600, 8, 0, 2};
        ASSERT_EQ(Call(OXA_COLD_START, &workspace, &start), OXA_DONE);
        // The log is cleared after the start so that a test can require its own requests to log
        // nothing at all.
        testlog::Clear();
    }

    // Zero-initialised for each test; StartOnCom1 fills it and tests pass its address as the
    // request's workspace.
    oxak7::Workspace workspace{};
};

// --- null pointers, command by command ---------------------------------

struct NullCase {
    std::uint32_t command;
    const char* name;
    // When false, a null workspace is no refusal case, and the loop below skips every pair that
    // nulls it.
    bool readsWorkspace;
    // Chooses which record the test builds, and which inner pointer (the text or the value buffer)
    // is nulled after the outer ones.
    int params;  // 0 none, 1 record, 2 GateAddress with text, 3 GateTransfer with values
    // The code every null case of this command must return; commands differ between OXA_NOT_DONE
    // and OXA_FAILED.
    std::int32_t refusal;
};

// BlockWrite is not in the table; CommandsThatNeedNoPointerStillRun checks it with both pointers
// null.
const NullCase kNullCases[] = {
    {OXA_COLD_START, "ColdStart", true, 1, OXA_NOT_DONE},
    {OXA_WARM_START, "WarmStart", true, 0, OXA_NOT_DONE},
    {OXA_SINGLE_ADDRESS_PARSER, "SingleAddressParser", false, 2, OXA_NOT_DONE},
    {OXA_BLOCK_ADDRESS_PARSER, "BlockAddressParser", false, 2, OXA_NOT_DONE},
    {OXA_SINGLE_READ, "SingleRead", true, 3, OXA_NOT_DONE},
    {OXA_BLOCK_READ, "BlockRead", true, 3, OXA_NOT_DONE},
    {OXA_SINGLE_WRITE, "SingleWrite", true, 3, OXA_NOT_DONE},
    {OXA_END_OXA, "EndOxa", true, 0, OXA_FAILED},
    {OXA_CLOSE_COM, "CloseCom", true, 0, OXA_FAILED},
    {OXA_REOPEN_COM, "ReOpenCom", true, 0, OXA_FAILED},
    {OXA_GET_OXA_INFO, "GetOxaInfo", false, 1, OXA_FAILED},
    {OXA_CHANGE_OXA_PARAMS, "ChangeOxaParams", true, 1, OXA_FAILED},
};

// Lets googletest print a case by its command name instead of its bytes.
void PrintTo(const NullCase& c, std::ostream* out) { *out << c.name; }

class NullPointers : public BadHostInput, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullPointers, RefusedWithTheCommandsCodeBeforeAnythingIsTouched) {
    const NullCase& c = GetParam();
    StartOnCom1();
    // StartOnCom1 added COM1, so the lookup is expected to succeed; its open flag at the end shows
    // that no refused request closed the port.
    fake::Device& com1 = *fake::FindDevice("COM1");
    // Any platform call a refused request made would raise this count.
    const std::size_t callsBefore = fake::Calls().size();

    GateAddress address{};
    GateTransfer transfer{};
    std::uint16_t values[2] = {0x1111, 0x2222};
    transfer.values = values;
    address.text = "01002010";
    StartParams start{};
    std::strcpy(start.portName, "COM1");
    ChangeParams change{};
    std::strcpy(change.portName, "COM1");
    DriverInfo info{};
    void* record = nullptr;
    // Each command gets a valid record of its own, so in each checked pair only the nulled pointer
    // is wrong.
    switch (c.command) {
        case OXA_COLD_START: record = &start; break;
        case OXA_CHANGE_OXA_PARAMS: record = &change; break;
        case OXA_GET_OXA_INFO: record = &info; break;
        case OXA_SINGLE_ADDRESS_PARSER:
        case OXA_BLOCK_ADDRESS_PARSER: record = &address; break;
        default: record = &transfer; break;
    }

    // Example: ColdStart (reads the workspace, params 1) checks all three pairs; WarmStart (params
    // 0) checks only {null, record}, since {null, null} nulls params it never uses.
    std::vector<std::pair<void*, void*>> nulls;  // workspace, params
    if (c.readsWorkspace) nulls.push_back({nullptr, record});
    if (c.params != 0) nulls.push_back({&workspace, nullptr});
    nulls.push_back({nullptr, nullptr});
    for (const auto& [ws, params] : nulls) {
        // A pair is skipped when it nulls the workspace of a command that does not read it, or the
        // params of a command that takes none.
        const std::int32_t expected = (ws == nullptr && !c.readsWorkspace) || (params == nullptr && c.params == 0)
                                          ? -1  // the pointer is not needed: the command runs
                                          : c.refusal;
        if (expected < 0) continue;
        EXPECT_EQ(Call(c.command, ws, params), expected) << c.name;
    }
    // The address parsers also read the text inside the record; a record without one must get the
    // same refusal.
    if (c.params == 2) {
        address.text = nullptr;
        EXPECT_EQ(Call(c.command, &workspace, &address), c.refusal) << c.name << " without a text";
    }
    // Transfer commands must likewise refuse a record whose value buffer is null.
    if (c.params == 3) {
        transfer.values = nullptr;
        EXPECT_EQ(Call(c.command, &workspace, &transfer), c.refusal) << c.name << " without a value buffer";
    }
    // Together these show the refusal came before any log line, platform call, port change or end
    // of the driver.
    EXPECT_TRUE(testlog::Lines().empty()) << c.name;
    EXPECT_EQ(fake::Calls().size(), callsBefore) << c.name;
    EXPECT_TRUE(com1.open) << c.name;
    EXPECT_FALSE(oxak7::DriverEnded()) << c.name;
}

// Each instance is named after its command, so a failure shows which one.
INSTANTIATE_TEST_SUITE_P(EveryCommand, NullPointers, ::testing::ValuesIn(kNullCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadHostInput, CommandsThatNeedNoPointerStillRun) {
    // Both pointers are null here, and BlockWrite answers OXA_NOT_DONE rather than failing.
    EXPECT_EQ(Call(OXA_BLOCK_WRITE, nullptr, nullptr), OXA_NOT_DONE);
    DriverInfo info{};
    // GetOxaInfo reads no workspace, so a null one still fills the record.
    EXPECT_EQ(Call(OXA_GET_OXA_INFO, nullptr, &info), OXA_DONE);
    EXPECT_EQ(info.workspaceSize, OXA_WORKSPACE_SIZE);
    GateAddress address{};
    address.text = "010020";
    address.gateType = 0;
    // The parser works on the record alone and needs no workspace.
    EXPECT_EQ(Call(OXA_SINGLE_ADDRESS_PARSER, nullptr, &address), OXA_DONE);
    EXPECT_EQ(address.dbNumber, 10);
}

// --- requests outside the table, and after EndOxa ------------------------

TEST_F(BadHostInput, CodesOutsideTheTableAndANullRequestFail) {
    // Each of these codes must fail with null pointers, making no platform call and logging
    // nothing.
    for (std::uint32_t code : {0u, 8u, 9u, 16u, 17u, 18u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Call(code, nullptr, nullptr), OXA_FAILED) << code;
    }
    // A null request fails as well rather than being read.
    EXPECT_EQ(OxaMain(nullptr), OXA_FAILED);
    EXPECT_TRUE(fake::Calls().empty());
    EXPECT_TRUE(testlog::Lines().empty());
}

TEST_F(BadHostInput, AfterEndOxaEveryRequestIsDoneWithoutEffect) {
    StartOnCom1();
    // From here on the driver is ended, and every request is answered OXA_DONE without effect.
    ASSERT_EQ(Call(OXA_END_OXA, &workspace, nullptr), OXA_DONE);
    testlog::Clear();
    const std::size_t callsBefore = fake::Calls().size();
    std::uint16_t values[2] = {7, 7};
    GateTransfer transfer{};
    transfer.values = values;
    // Codes 0 to 20, in the table or not, are each sent with and without pointers.
    for (std::uint32_t code = 0; code <= 20; ++code) {
        EXPECT_EQ(Call(code, nullptr, nullptr), OXA_DONE) << code;
        EXPECT_EQ(Call(code, &workspace, &transfer), OXA_DONE) << code;
    }
    EXPECT_EQ(Call(0xFFFFFFFFu, nullptr, nullptr), OXA_DONE);
    EXPECT_EQ(OxaMain(nullptr), OXA_DONE);
    // The buffer keeps its sevens, so no read wrote through the transfer record.
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(fake::Calls().size(), callsBefore);
    EXPECT_TRUE(testlog::Lines().empty());
}

// --- address texts of every length and byte value -----------------------

// The text in a buffer of exactly its size, so that a read past its NUL is
// caught by the address sanitizer.
std::int32_t ParseText(const std::string& text, std::uint32_t command, GateAddress& address) {
    // The vector holds the text and its NUL and nothing more, so a read past the end leaves the
    // allocation.
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    address.text = exact.data();
    OxaRequest request{nullptr, command, 0, 0, &address};
    const std::int32_t result = OxaMain(&request);
    // The record must not keep a pointer into the vector, which is freed on return.
    address.text = nullptr;
    return result;
}

// 41 lengths times 255 byte values times two commands times two prefixes make 41,820 parses.
TEST_F(BadHostInput, AddressTextsOfEveryLengthAndByteValue) {
    int accepted = 0;
    int refused = 0;
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int byte = 1; byte <= 255; ++byte) {
            for (std::uint32_t command : {OXA_SINGLE_ADDRESS_PARSER, OXA_BLOCK_ADDRESS_PARSER}) {
                // The byte alone, and the byte behind a valid word address.
                for (const std::string& prefix : {std::string(), std::string("01002010")}) {
                    std::string text = prefix + std::string(length, static_cast<char>(byte));
                    GateAddress address{};
                    // Markers the parse must leave alone; host is checked unchanged after every
                    // call.
                    address.host = 0x5A5A5A5A;
                    address.gateType = 6;
                    address.blockSize = 1;
                    testlog::Clear();
                    const std::int32_t result = ParseText(text, command, address);
                    // Only two answers are allowed: acceptance logs nothing, a refusal logs
                    // exactly one line.
                    ASSERT_TRUE(result == OXA_DONE || result == OXA_NOT_DONE);
                    ASSERT_EQ(testlog::Lines().size(), result == OXA_DONE ? 0u : 1u) << text;
                    ASSERT_EQ(address.host, 0x5A5A5A5A);
                    if (!testlog::Lines().empty()) {
                        // The quoted text is cut to what the record may hold.
                        const std::string& line = testlog::Lines()[0].text;
                        if (line.rfind("OXAK7> Parse() Illegal character ", 0) == 0) {
                            const std::size_t open = line.find('\'');
                            // The quote holds at most the first 11 characters; with the
                            // 8-character prefix and a length of 40, that is the prefix and 3
                            // repeated bytes.
                            ASSERT_EQ(line.substr(open), "'" + text.substr(0, 11) + "'");
                        }
                    }
                    if (result == OXA_DONE) {
                        ++accepted;
                        // Accepted addresses stay in range: dbNumber 0 to 255, wordAddress at most
                        // 254, bitNumber -1 to 15.
                        ASSERT_GE(address.dbNumber, 0);
                        ASSERT_LE(address.dbNumber, 255);
                        ASSERT_LE(address.wordAddress, 254);
                        ASSERT_GE(address.bitNumber, -1);
                        ASSERT_LE(address.bitNumber, 15);
                    } else {
                        ++refused;
                    }
                }
            }
        }
    }
    // Behind a valid text, bytes past position 7 pass unchecked, so there
    // are acceptances; most lone bytes are refused.
    EXPECT_GT(accepted, 0);
    // Refusals must outnumber acceptances.
    EXPECT_GT(refused, accepted);
}

// --- port names of 12 bytes without a NUL ---------------------------------

TEST_F(BadHostInput, PortNamesOfTwelveBytesWithoutNulAreCutToEleven) {
    // The device has the eleven characters the driver keeps once the twelve-byte field is cut.
    fake::AddDevice("COM1COM1COM");
    StartParams start{};
    // The field is filled to its full size from the literal, with no NUL.
    std::memcpy(start.portName, "COM1COM1COM1", OXA_PORT_NAME_SIZE);
    start.openFlag = 1;
    start.readTimeout = 10;
    start.line = LineSettings{9600, 8, 0, 2};
    EXPECT_EQ(Call(OXA_COLD_START, &workspace, &start), OXA_DONE);
    // The eleven characters kept, followed by a NUL, are the name that found the device.
    EXPECT_STREQ(workspace.port.portName, "COM1COM1COM");
    EXPECT_EQ(testlog::Lines().back().text, "OXAK7> ColdStart() port COM1COM1COM opened, file handle 256");

    ChangeParams change{};
    std::memset(change.portName, 'X', OXA_PORT_NAME_SIZE);
    // The change fails, but the name it stored is still cut to eleven X and a NUL.
    EXPECT_EQ(Call(OXA_CHANGE_OXA_PARAMS, &workspace, &change), OXA_FAILED);
    EXPECT_EQ(std::string(workspace.port.portName, OXA_PORT_NAME_SIZE), std::string(11, 'X') + '\0');

    // Every byte value as all twelve bytes: a name that no device has.
    for (int byte = 1; byte <= 255; ++byte) {
        std::memset(start.portName, byte, OXA_PORT_NAME_SIZE);
        // A fresh workspace each time, so no earlier open can leave a handle behind.
        oxak7::Workspace fresh{};
        const std::int32_t result = Call(OXA_COLD_START, &fresh, &start);
        EXPECT_EQ(result, OXA_NOT_DONE) << byte;
        EXPECT_EQ(fresh.port.portName[11], '\0') << byte;
        EXPECT_EQ(fresh.portHandle, 0u) << byte;
    }
}

// --- any station number -------------------------------------------------

TEST_F(BadHostInput, AnyStationNumberFindsTheFileWithoutANumber) {
    // The folder holds OXAK7.INT with no station number in its name, setting IFG to 7.
    const oxak7::hostkit::WorkingFolder folder("oxak7-stations");
    folder.WriteFile("OXAK7.INT", "IFG = 7\n");

    // Numbers across every digit-count boundary up to 0xFFFFFFFF; each start must read IFG 7 and
    // log one line.
    for (std::uint32_t station :
         {0u, 1u, 9u, 10u, 99u, 100u, 999999u, 1000000u, 123456789u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        StartParams start{};
        std::strcpy(start.portName, "NUL");
        oxak7::Workspace fresh{};
        testlog::Clear();
        EXPECT_EQ(Call(OXA_COLD_START, &fresh, &start, station), OXA_DONE) << station;
        EXPECT_EQ(fresh.ifg, 7u) << station;
        EXPECT_EQ(testlog::Lines().size(), 1u) << station;
    }
}

// --- word counts outside what the receive area holds ---------------------

TEST_F(BadHostInput, BlockReadWordCountsOutsideTheReceiveAreaAreRefusedWithoutTraffic) {
    StartOnCom1();
    // Counts outside 0 to 257, including both int extremes, are refused before any WriteFile and
    // leave the buffer's 0xBEEF fill intact.
    for (std::int32_t count : {INT_MIN, -65536, -1, 258, 259, 1000, 65535, 65536, INT_MAX}) {
        std::vector<std::uint16_t> values(4, 0xBEEF);
        GateTransfer transfer{};
        transfer.dbNumber = 10;
        transfer.bitNumber = -1;
        transfer.wordCount = count;
        transfer.values = values.data();
        testlog::Clear();
        const int writesBefore = fake::CountCalls(fake::Api::WriteFile);
        EXPECT_EQ(Call(OXA_BLOCK_READ, &workspace, &transfer), OXA_NOT_DONE) << count;
        EXPECT_EQ(fake::CountCalls(fake::Api::WriteFile), writesBefore) << count;
        EXPECT_EQ(values, std::vector<std::uint16_t>(4, 0xBEEF)) << count;
        // Exactly two lines: the range message, then BlockRead's return value.
        ASSERT_EQ(testlog::Lines().size(), 2u) << count;
        EXPECT_EQ(testlog::Lines()[0].text,
                  "OXAK7> DoRead() word count " + std::to_string(count) + " out of range (0 to 257)");
        EXPECT_EQ(testlog::Lines()[1].text, "OXAK7> BlockRead(), ret val is 1");
    }
    // The counts the receive area holds go to the PLC (which stays silent here).
    for (std::int32_t count : {0, 1, 255, 256, 257}) {
        std::vector<std::uint16_t> values(4, 0xBEEF);
        GateTransfer transfer{};
        transfer.wordCount = count;
        transfer.values = values.data();
        const int writesBefore = fake::CountCalls(fake::Api::WriteFile);
        EXPECT_EQ(Call(OXA_BLOCK_READ, &workspace, &transfer), OXA_FAILED) << count;
        EXPECT_GT(fake::CountCalls(fake::Api::WriteFile), writesBefore) << count;
    }
}

}  // namespace
