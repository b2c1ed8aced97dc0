// The data-block address lookup (function 0x1A), byte for byte.
#include "protocol/read_db_addr.h"
#include "plc_fixture.h"

namespace {

using testplc::Bytes;

// Sentinel put into both BlockLocation fields before the call, so a test can tell whether
// ReadDBAddr wrote them. It must differ from any start or length the scripted reply carries, or an
// untouched field would look written.
constexpr std::uint16_t kUntouched = 0xBEEF;

// The data part of block 10 at 0x1234 on the line, with byte i changed.
Bytes DataPartWith(std::size_t i, std::uint8_t value) {
    // The byte is replaced before DLE doubling, so i indexes the plain header. The failure cases
    // use 0 for the lead byte, 3 and 4 for the two sync bytes, 5 for the block type and 6 for the
    // block number. A replacement value of 0x10 would itself go out doubled.
    Bytes data = testplc::DbAddressHeader(10, 0x1234);
    data.at(i) = value;
    Bytes line = testplc::DoubleDle(data);
    // DLE ETX is appended after doubling, so it stays a real terminator instead of becoming a
    // doubled data byte.
    line.insert(line.end(), {0x10, 0x03});
    return line;
}

// Appends a hand-picked tail to a data part that is already doubled, for replies that end in half
// a DLE ETX, in DLE EOT, or in a byte other than DLE.
Bytes Closed(Bytes line, Bytes tail) {
    line.insert(line.end(), tail.begin(), tail.end());
    return line;
}

class ReadDbAddrTest : public PlcTest {};

// One successful lookup. db is the block number passed to ReadDBAddr, and start and length are
// what the scripted reply carries and what must come back. payloadOnTheLine is frame 4 as written:
// 0x01 followed by the block number, with any 0x10 doubled.
struct GoodCase {
    std::int32_t db;
    std::uint16_t start;
    Bytes payloadOnTheLine;
    std::uint16_t length;  // header word 5, the last two bytes of the data part
};

class ReadDbAddrGood : public ReadDbAddrTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(ReadDbAddrGood, RunsTheWholeDialogueAndReportsTheStartAddressAndLength) {
    const GoodCase& c = GetParam();
    // The reply helper takes the block number as a byte, and every case here fits in one, from 0
    // to 255.
    plc->Answer(testplc::DbAddressReplies(static_cast<std::uint8_t>(c.db), c.start, c.length));
    oxak7::BlockLocation block{kUntouched, kUntouched};
    // Zero means the whole dialogue succeeded. The last argument reappears as "(r=N)" at the end
    // of every log line the call writes, as the failure tables show.
    EXPECT_EQ(oxak7::ReadDBAddr(c.db, block, workspace, 1), 0);
    EXPECT_EQ(block.start, c.start);
    EXPECT_EQ(block.length, c.length);
    // Ten writes in a fixed order, and their indexes are the frame numbers the failure table uses:
    // 0 STX, 1 the function byte, 2 and 3 DLE ACK, 4 the payload, 5 DLE EOT, and 6 to 9 the
    // closing DLE ACKs.
    const std::vector<Bytes> frames = {{0x02},       {0x1A},       {0x10, 0x06}, {0x10, 0x06}, c.payloadOnTheLine,
                                       {0x10, 0x04}, {0x10, 0x06}, {0x10, 0x06}, {0x10, 0x06}, {0x10, 0x06}};
    EXPECT_EQ(plc->Frames(), frames);
    // Every scripted reply is consumed and no byte is left in the device input, so the driver read
    // exactly what the PLC sent.
    EXPECT_EQ(plc->UnusedAnswers(), 0u);
    EXPECT_TRUE(device->input.empty());
    EXPECT_TRUE(testlog::Lines().empty());
}

// Block 16 and start 0x1010 put 0x10 on the line, doubled in the payload and undoubled from the
// reply. 0 and 255 are the ends of the one-byte block number, and 0xFFFF is the top of the address
// and length range.
INSTANTIATE_TEST_SUITE_P(Blocks, ReadDbAddrGood,
                         ::testing::Values(GoodCase{10, 0x1234, {0x01, 0x0A}, 0x0304},
                                           GoodCase{16, 0x1000, {0x01, 0x10, 0x10}, 0x0010},
                                           GoodCase{16, 0x1010, {0x01, 0x10, 0x10}, 0x1010},
                                           GoodCase{0, 0x0000, {0x01, 0x00}, 0x0000},
                                           GoodCase{255, 0xFFFF, {0x01, 0xFF}, 0xFFFF}));

// With 0x1000 the high address byte is a DLE, doubled on the line as the expected data part shows.
// ReadDBAddr must collapse the pair back to one byte to report 0x1000.
TEST_F(ReadDbAddrTest, StartAddress0x1000ArrivesWithItsDleDoubled) {
    EXPECT_EQ(testplc::DbAddressDataPart(10, 0x1000),
              (Bytes{0x00, 0x10, 0x10, 0x00, 0x70, 0x70, 0x41, 0x0A, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x10, 0x03}));
    plc->Answer(testplc::DbAddressReplies(10, 0x1000));
    oxak7::BlockLocation block;
    EXPECT_EQ(oxak7::ReadDBAddr(10, block, workspace, 1), 0);
    EXPECT_EQ(block.start, 0x1000);
}

TEST_F(ReadDbAddrTest, FramesAreBuiltAndRepliesReceivedWhereTheyBelong) {
    // Filling both buffers with 0xEE makes every byte the dialogue did not write stand out in the
    // comparisons below.
    std::memset(workspace.transmit, 0xEE, sizeof workspace.transmit);
    std::memset(workspace.receive, 0xEE, sizeof workspace.receive);
    plc->Answer(testplc::DbAddressReplies(16, 0x2000));
    oxak7::BlockLocation block;
    // ASSERT rather than EXPECT, because the buffer layout only means something after a successful
    // dialogue.
    ASSERT_EQ(oxak7::ReadDBAddr(16, block, workspace, 1), 0);
    // Last DLE ACK at the start; the doubled payload from the third byte,
    // DLE EOT written over its end behind the two undoubled bytes.
    EXPECT_EQ(Bytes(workspace.transmit, workspace.transmit + 7), (Bytes{0x10, 0x06, 0x01, 0x10, 0x10, 0x04, 0xEE}));
    // The data part from the start, its DLE ETX right behind it; the closing
    // DC2 DLE ETX over the first three bytes.
    EXPECT_EQ(Bytes(workspace.receive, workspace.receive + 16),
              (Bytes{0x12, 0x10, 0x03, 0x70, 0x70, 0x41, 0x10, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x10, 0x03, 0xEE}));
}

TEST_F(ReadDbAddrTest, BlockNumberIsComparedWithTheWholeValueAsked) {
    // 266 goes out as its low byte 10; a reply for block 10 is not block 266.
    plc->Answer(testplc::DbAddressReplies(10, 0x1234));
    oxak7::BlockLocation block{kUntouched, kUntouched};
    // With r=2 the lookup returns 1 and logs a wrong reply at step 5, the data part, where the
    // block number in the reply is checked against the full 266.
    EXPECT_EQ(oxak7::ReadDBAddr(266, block, workspace, 2), 1);
    // Frame 4 carries 0x01 0x0A: only the low byte of 266 goes out (266 - 256 = 10).
    EXPECT_EQ(plc->Frames().at(4), (Bytes{0x01, 0x0A}));
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> ReadDBAddr() wrong reply(0) #5 (r=2)"});
    // A rejected data part stores neither field.
    EXPECT_EQ(block.start, kUntouched);
    EXPECT_EQ(block.length, kUntouched);
}

// Builds an expected log line: the driver prefix and the function name, followed by the step text.
std::string Line(const std::string& text) { return "8 OXAK7> ReadDBAddr() " + text; }

// Each row gives the test name, how the step fails, the frame index it strikes, the bytes answered
// instead, the expected return code and the exact log. For a write the index is the frame that
// fails; for an answer it is the frame whose reply is replaced. Write failures, time-outs and
// short replies return 2, except a missing or short data part, which returns 1 like every wrong
// reply. Receive error #5.1 is the data part itself and #5.2 the DLE ETX behind it: a full header
// without DLE ETX gives #5.2, seven header bytes give #5.1.
const StepFailure kFailures[] = {
    // Failed sends, one per frame of the driver.
    {"SendStx", StepFailure::kWriteFails, 0, {}, 2, {Line("Send() error #1 (r=3)")}},
    {"SendFunction", StepFailure::kWriteFails, 1, {}, 2, {Line("Send() error #2 (r=3)")}},
    {"SendAck3", StepFailure::kWriteFails, 2, {}, 2, {Line("Send() error #3 (r=3)")}},
    {"SendAck41", StepFailure::kWriteFails, 3, {}, 2, {Line("Send() error #4.1 (r=3)")}},
    {"SendPayload", StepFailure::kWriteFails, 4, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendPayloadShort", StepFailure::kWriteShort, 4, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendDleEot", StepFailure::kWriteFails, 5, {}, 2, {Line("Send() error #4.3 (r=3)")}},
    {"SendDleEotShort", StepFailure::kWriteShort, 5, {}, 2, {Line("Send() error #4.3 (r=3)")}},
    {"SendAck5", StepFailure::kWriteFails, 6, {}, 2, {Line("Send() error #5 (r=3)")}},
    {"SendAck6", StepFailure::kWriteFails, 7, {}, 2, {Line("Send() error #6 (r=3)")}},
    {"SendAck7", StepFailure::kWriteFails, 8, {}, 2, {Line("Send() error #7 (r=3)")}},
    {"SendAck8", StepFailure::kWriteShort, 9, {}, 2, {Line("Send() error #8 (r=3)")}},
    // Time-outs and short replies.
    {"NoDleAck", StepFailure::kAnswer, 0, {}, 2, {Line("Receive() error #1 (r=3)")}},
    {"HalfDleAck", StepFailure::kAnswer, 0, {0x10}, 2, {Line("Receive() error #1 (r=3)")}},
    {"NoStx", StepFailure::kAnswer, 1, {}, 2, {Line("Receive() error #2 (r=3)")}},
    {"ShortSynDleEtx", StepFailure::kAnswer, 2, {0x16, 0x10}, 2, {Line("Receive() error #3 (r=3)")}},
    {"ShortDleAckStx", StepFailure::kAnswer, 5, {0x10, 0x06}, 2, {Line("Receive() error #4 (r=3)")}},
    {"NoDataPart", StepFailure::kAnswer, 6, {}, 1, {Line("Receive() error #5.1 (r=3)")}},
    {"ShortDataPart",
     StepFailure::kAnswer,
     6,
     {0x00, 0x12, 0x34, 0x70, 0x70, 0x41, 0x0A},
     1,
     {Line("Receive() error #5.1 (r=3)")}},
    {"NoDleEtxBehindData",
     StepFailure::kAnswer,
     6,
     testplc::DoubleDle(testplc::DbAddressHeader(10, 0x1234)),
     2,
     {Line("Receive() error #5.2 (r=3)")}},
    {"HalfDleEtxBehindData",
     StepFailure::kAnswer,
     6,
     Closed(testplc::DoubleDle(testplc::DbAddressHeader(10, 0x1234)), {0x10}),
     2,
     {Line("Receive() error #5.2 (r=3)")}},
    {"NoClosingStx", StepFailure::kAnswer, 7, {}, 2, {Line("Receive() error #6 (r=3)")}},
    {"ShortDc2DleEtx", StepFailure::kAnswer, 8, {0x12, 0x10}, 2, {Line("Receive() error #7 (r=3)")}},
    // Wrong replies.
    {"NakForStx",
     StepFailure::kAnswer,
     0,
     {0x10, 0x15},
     1,
     {Line("wrong reply #1"), "8 OXAK7> ...Waited for DLE ACK but got 10 15 (r=3)"}},
    {"AckWithoutDle",
     StepFailure::kAnswer,
     0,
     {0x06, 0x06},
     1,
     {Line("wrong reply #1"), "8 OXAK7> ...Waited for DLE ACK but got 6 6 (r=3)"}},
    {"OtherThanStx",
     StepFailure::kAnswer,
     1,
     {0x15},
     1,
     {Line("wrong reply #2"), "8 OXAK7> ...Waited for STX but got 15 (r=3)"}},
    {"WrongSynDleEtx",
     StepFailure::kAnswer,
     2,
     {0x16, 0x10, 0x04},
     1,
     {Line("wrong reply #3"), "8 OXAK7> ...Waited for SYN DLE ETX but got 16 10 4 (r=3)"}},
    {"WrongSynDleEtxFirstByte",
     StepFailure::kAnswer,
     2,
     {0x17, 0x10, 0x03},
     1,
     {Line("wrong reply #3"), "8 OXAK7> ...Waited for SYN DLE ETX but got 17 10 3 (r=3)"}},
    {"WrongDleAckStx",
     StepFailure::kAnswer,
     5,
     {0x10, 0x06, 0x03},
     1,
     {Line("wrong reply #4"), "8 OXAK7> ...Waited for DLE ACK STX but got 10 6 3 (r=3)"}},
    {"WrongDleAckStxMiddle",
     StepFailure::kAnswer,
     5,
     {0x10, 0x15, 0x02},
     1,
     {Line("wrong reply #4"), "8 OXAK7> ...Waited for DLE ACK STX but got 10 15 2 (r=3)"}},
    {"DataLeadByte", StepFailure::kAnswer, 6, DataPartWith(0, 0x01), 1, {Line("wrong reply(1) #5 (r=3)")}},
    {"DataFirstSync", StepFailure::kAnswer, 6, DataPartWith(3, 0x71), 1, {Line("wrong reply(0) #5 (r=3)")}},
    {"DataSecondSync", StepFailure::kAnswer, 6, DataPartWith(4, 0x00), 1, {Line("wrong reply(0) #5 (r=3)")}},
    {"DataBlockType", StepFailure::kAnswer, 6, DataPartWith(5, 0x42), 1, {Line("wrong reply(0) #5 (r=3)")}},
    {"DataOtherBlock", StepFailure::kAnswer, 6, DataPartWith(6, 11), 1, {Line("wrong reply(0) #5 (r=3)")}},
    {"DataEndsWithDleEot",
     StepFailure::kAnswer,
     6,
     Closed(testplc::DoubleDle(testplc::DbAddressHeader(10, 0x1234)), {0x10, 0x04}),
     1,
     {Line("wrong reply(0) #5 (r=3)")}},
    {"DataEndsWithoutDle",
     StepFailure::kAnswer,
     6,
     Closed(testplc::DoubleDle(testplc::DbAddressHeader(10, 0x1234)), {0x11, 0x03}),
     1,
     {Line("wrong reply(0) #5 (r=3)")}},
    {"DataWithBrokenDlePair",
     StepFailure::kAnswer,
     6,
     {0x00, 0x12, 0x34, 0x70, 0x70, 0x41, 0x0A, 0x10, 0x05, 0x01, 0x02, 0x03, 0x04, 0x10, 0x03},
     1,
     {"8 OXAK7> ReceiveDupDLE() error reading duplicated DLE", Line("Receive() error #5.1 (r=3)")}},
    {"OtherThanClosingStx",
     StepFailure::kAnswer,
     7,
     {0x03},
     1,
     {Line("wrong reply #6"), "8 OXAK7> ...Waited for STX but got 3 (r=3)"}},
    {"WrongDc2DleEtx", StepFailure::kAnswer, 8, {0x12, 0x10, 0x04}, 1, {Line("wrong reply(12) #7 (r=3)")}},
    {"WrongDc2DleEtxFirstByte", StepFailure::kAnswer, 8, {0x16, 0x10, 0x03}, 1, {Line("wrong reply(16) #7 (r=3)")}},
};

class ReadDbAddrBroken : public ReadDbAddrTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(ReadDbAddrBroken, LogsTheStepStopsAndReportsTheCode) {
    const StepFailure& c = GetParam();
    // Scripts the good replies for block 10 at 0x1234, then breaks the one step the row names.
    ScriptBroken(testplc::DbAddressReplies(10, 0x1234), c);
    oxak7::BlockLocation block{kUntouched, kUntouched};
    EXPECT_EQ(oxak7::ReadDBAddr(10, block, workspace, 3), c.result);
    // Wrong replies at steps 1 to 4 and 6 log two lines, listing the bytes received in hex without
    // leading zeros (0x06 prints as 6). Steps 5 and 7 log one line with the first byte received in
    // parentheses: 0x12 prints 12, a lead byte of 1 prints 1, and a changed later byte leaves the
    // lead 0 printed.
    EXPECT_EQ(Log(), c.log);
    // After the failing step the driver sends nothing more, so the write count is the failing
    // frame's index plus one.
    EXPECT_EQ(Writes(), static_cast<int>(c.frame) + 1) << "nothing more may be sent";
    // The address and length are stored once the data part has passed its
    // checks, before the closing exchange (frames from 7 on).
    EXPECT_EQ(block.start, c.frame >= 7 ? 0x1234 : kUntouched);
    // Frames 7 and 8 follow the data part, so breaking the closing STX or the DC2 DLE ETX still
    // leaves the location stored even though the call fails.
    EXPECT_EQ(block.length, c.frame >= 7 ? testplc::kScriptedBlockLength : kUntouched);
}

// Each row's name becomes the test name, so the names must stay unique, valid identifiers.
INSTANTIATE_TEST_SUITE_P(Steps, ReadDbAddrBroken, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<StepFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
