// The memory write (function 0x03), byte for byte.
#include "protocol/write_to_addr.h"
#include "plc_fixture.h"

namespace {

using testplc::Bytes;

// Runs WriteToAddr directly against the scripted PLC, without the service around it.
class WriteToAddrTest : public PlcTest {};

// A good write: the address and value, and the payload as it must appear on the line once every
// DLE (0x10) byte is doubled.
struct GoodCase {
    const char* name;
    std::uint16_t address;
    std::uint16_t value;
    Bytes payloadOnTheLine;
};

void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

class WriteToAddrGood : public WriteToAddrTest, public ::testing::WithParamInterface<GoodCase> {};

// The last argument is the attempt number that appears as "r=" in log lines. A good dialogue must
// use every scripted answer, leave no unread input and log nothing.
TEST_P(WriteToAddrGood, RunsTheWholeDialogue) {
    const GoodCase& c = GetParam();
    plc->Answer(testplc::WriteReplies());
    EXPECT_EQ(oxak7::WriteToAddr(c.address, c.value, workspace, 1), 0);
    const std::vector<Bytes> frames = {{0x02},       {0x03},       {0x10, 0x06}, {0x10, 0x06}, c.payloadOnTheLine,
                                       {0x10, 0x04}, {0x10, 0x06}, {0x10, 0x06}};
    EXPECT_EQ(plc->Frames(), frames);
    EXPECT_EQ(plc->UnusedAnswers(), 0u);
    EXPECT_TRUE(device->input.empty());
    EXPECT_TRUE(testlog::Lines().empty());
}

// Each 0x10 in the address or value is sent twice. For example, 0x1010, 0x0010 becomes 10 10 10 10
// 00 10 10, while the zero byte stays single.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteToAddrGood,
    ::testing::Values(GoodCase{"WireExample", 0xE0A0, 0x1234, {0xE0, 0xA0, 0x12, 0x34}},
                      GoodCase{"DleEverywhere", 0x1010, 0x0010, {0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x10}},
                      GoodCase{"ValueAllDle", 0x0001, 0x1010, {0x00, 0x01, 0x10, 0x10, 0x10, 0x10}}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// Joins written and read bytes in call order, so both sides of each exchange show up in turn.
TEST_F(WriteToAddrTest, TheWireExampleInTheOrderOfTheLine) {
    // Driver's bytes first in each exchange: 02 / 10 06; 03 / 02; 10 06 /
    // 16 10 03; 10 06, E0 A0 12 34, 10 04 / 10 06 02; 10 06 / 12 10 03; 10 06.
    plc->Answer(testplc::WriteReplies());
    ASSERT_EQ(oxak7::WriteToAddr(0xE0A0, 0x1234, workspace, 1), 0);
    Bytes line;
    for (const fake::Call& call : fake::Calls()) {
        if (call.api != fake::Api::WriteFile && call.api != fake::Api::ReadFile) continue;
        line.insert(line.end(), call.bytes.begin(), call.bytes.end());
    }
    EXPECT_EQ(line, (Bytes{0x02, 0x10, 0x06, 0x03, 0x02, 0x10, 0x06, 0x16, 0x10, 0x03, 0x10, 0x06, 0xE0, 0xA0,
                           0x12, 0x34, 0x10, 0x04, 0x10, 0x06, 0x02, 0x10, 0x06, 0x12, 0x10, 0x03, 0x10, 0x06}));
}

// With an inter-frame gap set, every one of the eight driver frames is preceded by its own Sleep.
// The payload and the DLE EOT behind it count as separate frames.
TEST_F(WriteToAddrTest, ThePayloadAndItsDleEotEachWaitTheirOwnGap) {
    workspace.ifg = 5;
    plc->Answer(testplc::WriteReplies());
    ASSERT_EQ(oxak7::WriteToAddr(0x1010, 0x0010, workspace, 1), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::Sleep), 8);  // one pause per frame
    // The doubled payload from the third byte, DLE EOT behind its four
    // undoubled bytes.
    EXPECT_EQ(Bytes(workspace.transmit + 2, workspace.transmit + 9), (Bytes{0x10, 0x10, 0x10, 0x10, 0x10, 0x04, 0x10}));
}

// Prefixes the text with the write dialogue's log tag.
std::string Line(const std::string& text) { return "8 OXAK7> DoWrite() " + text; }

// Each row gives the kind of failure, the index of the driver frame that fails or whose reply
// fails, the reply bytes to use (empty for none), the expected result and the log. Send errors and
// missing or short replies return 2, while wrong replies return 1. A failed DLE EOT logs as #4.2,
// the same as the payload.
const StepFailure kFailures[] = {
    {"SendStx", StepFailure::kWriteFails, 0, {}, 2, {Line("Send() error #1 (r=3)")}},
    {"SendFunction", StepFailure::kWriteFails, 1, {}, 2, {Line("Send() error #2 (r=3)")}},
    {"SendAck3", StepFailure::kWriteFails, 2, {}, 2, {Line("Send() error #3 (r=3)")}},
    {"SendAck41", StepFailure::kWriteShort, 3, {}, 2, {Line("Send() error #4.1 (r=3)")}},
    {"SendPayload", StepFailure::kWriteFails, 4, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendDleEotLogsAsPayload", StepFailure::kWriteFails, 5, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendDleEotShort", StepFailure::kWriteShort, 5, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendAck5", StepFailure::kWriteFails, 6, {}, 2, {Line("Send() error #5 (r=3)")}},
    {"SendAck6", StepFailure::kWriteFails, 7, {}, 2, {Line("Send() error #6 (r=3)")}},
    {"NoDleAck", StepFailure::kAnswer, 0, {}, 2, {Line("Receive() error #1 (r=3)")}},
    {"NoStx", StepFailure::kAnswer, 1, {}, 2, {Line("Receive() error #2 (r=3)")}},
    {"ShortSynDleEtx", StepFailure::kAnswer, 2, {0x16, 0x10}, 2, {Line("Receive() error #3 (r=3)")}},
    {"ShortDleAckStx", StepFailure::kAnswer, 5, {0x10, 0x06}, 2, {Line("Receive() error #4 (r=3)")}},
    {"NoDc2DleEtx", StepFailure::kAnswer, 6, {}, 2, {Line("Receive() error #5 (r=3)")}},
    {"NakForStx", StepFailure::kAnswer, 0, {0x10, 0x15}, 1, {Line("wrong reply #1 (r=3)")}},
    {"OtherThanStx", StepFailure::kAnswer, 1, {0x03}, 1, {Line("wrong reply #2 (r=3)")}},
    {"WrongSynDleEtx", StepFailure::kAnswer, 2, {0x16, 0x10, 0x02}, 1, {Line("wrong reply #3 (r=3)")}},
    {"WrongDleAckStx", StepFailure::kAnswer, 5, {0x10, 0x15, 0x02}, 1, {Line("wrong reply #4 (r=3)")}},
    {"DleAckStxInsteadOfDc2DleEtx", StepFailure::kAnswer, 6, {0x10, 0x06, 0x02}, 1, {Line("wrong reply #5 (r=3)")}},
};

class WriteToAddrBroken : public WriteToAddrTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(WriteToAddrBroken, LogsTheStepStopsAndReportsTheCode) {
    const StepFailure& c = GetParam();
    ScriptBroken(testplc::WriteReplies(), c);
    // Attempt 3 is passed, so every log line ends with "r=3".
    EXPECT_EQ(oxak7::WriteToAddr(0xE0A0, 0x1234, workspace, 3), c.result);
    EXPECT_EQ(Log(), c.log);
    // The driver must stop at the failing frame: frames up to and including it are written, and
    // none after it.
    EXPECT_EQ(Writes(), static_cast<int>(c.frame) + 1) << "nothing more may be sent";
}

// Runs one test per table row, named after the row.
INSTANTIATE_TEST_SUITE_P(Steps, WriteToAddrBroken, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<StepFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
