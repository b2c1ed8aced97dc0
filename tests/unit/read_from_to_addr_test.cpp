// The memory read (function 0x04), byte for byte.
#include "protocol/read_from_to_addr.h"
#include "plc_fixture.h"

namespace {

using testplc::Bytes;

// Returns the read words as they sit in the receive area, two bytes each in wire order, starting
// at kReadWordsOffset.
Bytes WordsInReceiveArea(const oxak7::Workspace& workspace, std::size_t words) {
    const std::uint8_t* first = workspace.receive + oxak7::kReadWordsOffset;
    return Bytes(first, first + words * 2);
}

// Gives the expected wire order of each word, high byte first: 0xABCD gives AB CD.
Bytes HighByteFirst(const std::vector<std::uint16_t>& words) {
    Bytes bytes;
    for (std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(word));
    }
    return bytes;
}

class ReadFromToAddrTest : public PlcTest {};

// One successful read. start and count go to ReadFromToAddr, and words are what the PLC answers.
// payloadOnTheLine is frame 4 as written: the start address and the end address, each high byte
// first, with every 0x10 doubled.
struct GoodCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t count;
    std::vector<std::uint16_t> words;
    Bytes payloadOnTheLine;
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

class ReadFromToAddrGood : public ReadFromToAddrTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(ReadFromToAddrGood, RunsTheWholeDialogueAndLeavesTheWordsInTheReceiveArea) {
    const GoodCase& c = GetParam();
    // Known values in the three fields behind the receive area, read back at the end to show that
    // even the longest reads stay inside it.
    workspace.ifg = 0;
    workspace.savedPriority = -7;
    workspace.spare = 0xA5A5A5A5;
    plc->Answer(testplc::ReadReplies(c.words));
    EXPECT_EQ(oxak7::ReadFromToAddr(c.start, c.count, workspace, 1), 0);
    // The same ten frames as the block lookup, with 0x04 as the function byte.
    const std::vector<Bytes> frames = {{0x02},       {0x04},       {0x10, 0x06}, {0x10, 0x06}, c.payloadOnTheLine,
                                       {0x10, 0x04}, {0x10, 0x06}, {0x10, 0x06}, {0x10, 0x06}, {0x10, 0x06}};
    EXPECT_EQ(plc->Frames(), frames);
    EXPECT_EQ(WordsInReceiveArea(workspace, c.words.size()), HighByteFirst(c.words));
    // The DLE ETX right behind the data part.
    const std::size_t dataPart = c.words.size() * 2 + 5;
    EXPECT_EQ(workspace.receive[dataPart], 0x10);
    EXPECT_EQ(workspace.receive[dataPart + 1], 0x03);
    EXPECT_EQ(plc->UnusedAnswers(), 0u);
    EXPECT_TRUE(device->input.empty());
    EXPECT_TRUE(testlog::Lines().empty());
    // Nothing behind the receive area was touched.
    EXPECT_EQ(workspace.ifg, 0u);
    EXPECT_EQ(workspace.savedPriority, -7);
    EXPECT_EQ(workspace.spare, 0xA5A5A5A5u);
}

// Builds n words starting at first, each step larger, wrapping at 16 bits. Run(255, 0x0F10,
// 0x0101) gives 0x0F10, 0x1011, 0x1112 and so on, a run full of DLE bytes to double.
std::vector<std::uint16_t> Run(std::size_t n, std::uint16_t first, std::uint16_t step) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < n; ++i) words.push_back(static_cast<std::uint16_t>(first + i * step));
    return words;
}

// The end address is start + count - 1 in 16 bits. 0x0200 with 3 gives 0x0202, and 0x0200 with 0
// gives 0x01FF. 0xFFFF with 2 wraps to 0x0000, and 0x30100 with 0x10001 is cut to 0x0100 and 1.
// 0x0010 with 257 gives 0x0110, so its payload goes out as 00 10 10 01 10 10.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFromToAddrGood,
    ::testing::Values(GoodCase{"OneWord", 0x0100, 1, {0xABCD}, {0x01, 0x00, 0x01, 0x00}},
                      GoodCase{"StartFullOfDle", 0x1010, 1, {0x0010}, Bytes(8, 0x10)},
                      GoodCase{"EndWraps", 0xFFFF, 2, {0x1111, 0x2222}, {0xFF, 0xFF, 0x00, 0x00}},
                      GoodCase{"WordsWithDle", 0x0200, 3, {0x0001, 0x0010, 0x1000}, {0x02, 0x00, 0x02, 0x02}},
                      GoodCase{"NoWords", 0x0200, 0, {}, {0x02, 0x00, 0x01, 0xFF}},
                      GoodCase{"Only16BitsOfTheArguments", 0x30100, 0x10001, {0x4321}, {0x01, 0x00, 0x01, 0x00}},
                      GoodCase{"Words255", 0x0000, 255, Run(255, 0x0F10, 0x0101), {0x00, 0x00, 0x00, 0xFE}},
                      GoodCase{"MostWordsAllDle",
                               0x0010,
                               257,
                               std::vector<std::uint16_t>(257, 0x1010),
                               {0x00, 0x10, 0x10, 0x01, 0x10, 0x10}}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

TEST_F(ReadFromToAddrTest, ThreeWordsWithDleCollapseIntoTheReceiveArea) {
    // Five header bytes, then the words with each 0x10 doubled, then DLE ETX. 0x0010 and 0x1000
    // each put one doubled DLE on the line.
    const Bytes line = testplc::ReadDataPart({0x0001, 0x0010, 0x1000});
    EXPECT_EQ(line, (Bytes{0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x03}));
    plc->Answer(testplc::ReadReplies({0x0001, 0x0010, 0x1000}));
    ASSERT_EQ(oxak7::ReadFromToAddr(0x0200, 3, workspace, 1), 0);
    // In the receive area the doubled pairs are collapsed back into plain words.
    EXPECT_EQ(WordsInReceiveArea(workspace, 3), (Bytes{0x00, 0x01, 0x00, 0x10, 0x10, 0x00}));
}

// 0x1010 with one word makes both start and end 0x1010: four DLE bytes, which become eight on the
// line.
TEST_F(ReadFromToAddrTest, FramesAreBuiltWhereTheyBelong) {
    std::memset(workspace.transmit, 0xEE, sizeof workspace.transmit);
    plc->Answer(testplc::ReadReplies({0x0010}));
    ASSERT_EQ(oxak7::ReadFromToAddr(0x1010, 1, workspace, 1), 0);
    // Last DLE ACK at the start, the doubled payload from the third byte,
    // DLE EOT over it behind the four undoubled bytes.
    EXPECT_EQ(Bytes(workspace.transmit, workspace.transmit + 11),
              (Bytes{0x10, 0x06, 0x10, 0x10, 0x10, 0x10, 0x10, 0x04, 0x10, 0x10, 0xEE}));
    // The closing exchange overwrote only the first three bytes.
    EXPECT_EQ(Bytes(workspace.receive, workspace.receive + 3), (Bytes{0x12, 0x10, 0x03}));
    // Behind the three overwritten bytes the rest of the undoubled data part stays: two header
    // zeros, the word 0x0010, then DLE ETX at index 7.
    EXPECT_EQ(Bytes(workspace.receive + 3, workspace.receive + 9), (Bytes{0x00, 0x00, 0x00, 0x10, 0x10, 0x03}));
}

// Only the low 16 bits of the count are checked against the 257 words the receive area holds. 258,
// 259 and 0xFFFF are refused, and 0x1FFFF and 0xFFFFFFFF are refused as 65535. 0x10001 passes as 1
// in the good cases.
TEST_F(ReadFromToAddrTest, ACountTheReceiveAreaCannotHoldSendsNothing) {
    for (std::uint32_t count : {258u, 259u, 0xFFFFu, 0x1FFFFu, 0xFFFFFFFFu}) {
        testlog::Clear();
        // Refused with 1 before the port is touched, and the log shows the 16-bit count.
        EXPECT_EQ(oxak7::ReadFromToAddr(0, count, workspace, 4), 1) << count;
        EXPECT_EQ(Log(),
                  std::vector<std::string>{"8 OXAK7> ReadFromToAddr() word count " + std::to_string(count & 0xFFFF) +
                                           " too large for the receive area (r=4)"});
    }
    // Neither a write nor a read happens, because the check comes before the dialogue.
    EXPECT_EQ(fake::CountCalls(fake::Api::WriteFile), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::ReadFile), 0);
}

std::string Line(const std::string& text) { return "8 OXAK7> ReadFromToAddr() " + text; }

// Five zero header bytes and the word 0x1234, with byte i changed before doubling. DataFifthByte
// sets byte 4 to 0x10, which goes out doubled.
Bytes DataPartWith(std::size_t i, std::uint8_t value) {
    Bytes data{0, 0, 0, 0, 0, 0x12, 0x34};
    data.at(i) = value;
    Bytes line = testplc::DoubleDle(data);
    line.insert(line.end(), {0x10, 0x03});
    return line;
}

// Rows as in the lookup test, and the return codes follow the same pattern. Here, though, every
// wrong reply logs a single line, with no bytes received and no value in parentheses.
const StepFailure kFailures[] = {
    {"SendStx", StepFailure::kWriteFails, 0, {}, 2, {Line("Send() error #1 (r=3)")}},
    {"SendFunction", StepFailure::kWriteFails, 1, {}, 2, {Line("Send() error #2 (r=3)")}},
    {"SendAck3", StepFailure::kWriteShort, 2, {}, 2, {Line("Send() error #3 (r=3)")}},
    {"SendAck41", StepFailure::kWriteFails, 3, {}, 2, {Line("Send() error #4.1 (r=3)")}},
    {"SendPayload", StepFailure::kWriteFails, 4, {}, 2, {Line("Send() error #4.2 (r=3)")}},
    {"SendDleEot", StepFailure::kWriteFails, 5, {}, 2, {Line("Send() error #4.3 (r=3)")}},
    {"SendAck5", StepFailure::kWriteFails, 6, {}, 2, {Line("Send() error #5 (r=3)")}},
    {"SendAck6", StepFailure::kWriteFails, 7, {}, 2, {Line("Send() error #6 (r=3)")}},
    {"SendAck7", StepFailure::kWriteFails, 8, {}, 2, {Line("Send() error #7 (r=3)")}},
    {"SendAck8", StepFailure::kWriteFails, 9, {}, 2, {Line("Send() error #8 (r=3)")}},
    {"NoDleAck", StepFailure::kAnswer, 0, {}, 2, {Line("Receive() error #1 (r=3)")}},
    {"NoStx", StepFailure::kAnswer, 1, {}, 2, {Line("Receive() error #2 (r=3)")}},
    {"ShortSynDleEtx", StepFailure::kAnswer, 2, {0x16}, 2, {Line("Receive() error #3 (r=3)")}},
    {"ShortDleAckStx", StepFailure::kAnswer, 5, {0x10, 0x06}, 2, {Line("Receive() error #4 (r=3)")}},
    {"NoDataPart", StepFailure::kAnswer, 6, {}, 1, {Line("Receive() error #5.1 (r=3)")}},
    {"ShortDataPart", StepFailure::kAnswer, 6, {0, 0, 0, 0, 0, 0x12}, 1, {Line("Receive() error #5.1 (r=3)")}},
    {"NoDleEtxBehindData",
     StepFailure::kAnswer,
     6,
     {0, 0, 0, 0, 0, 0x12, 0x34},
     2,
     {Line("Receive() error #5.2 (r=3)")}},
    {"NoClosingStx", StepFailure::kAnswer, 7, {}, 2, {Line("Receive() error #6 (r=3)")}},
    {"ShortDc2DleEtx", StepFailure::kAnswer, 8, {0x12, 0x10}, 2, {Line("Receive() error #7 (r=3)")}},
    {"NakForStx", StepFailure::kAnswer, 0, {0x10, 0x15}, 1, {Line("wrong reply #1 (r=3)")}},
    {"OtherThanStx", StepFailure::kAnswer, 1, {0x10}, 1, {Line("wrong reply #2 (r=3)")}},
    {"WrongSynDleEtx", StepFailure::kAnswer, 2, {0x16, 0x11, 0x03}, 1, {Line("wrong reply #3 (r=3)")}},
    {"WrongDleAckStx", StepFailure::kAnswer, 5, {0x10, 0x06, 0x03}, 1, {Line("wrong reply #4 (r=3)")}},
    {"DataFirstByte", StepFailure::kAnswer, 6, DataPartWith(0, 0x01), 1, {Line("wrong reply #5 (r=3)")}},
    {"DataThirdByte", StepFailure::kAnswer, 6, DataPartWith(2, 0x01), 1, {Line("wrong reply #5 (r=3)")}},
    {"DataFifthByte", StepFailure::kAnswer, 6, DataPartWith(4, 0x10), 1, {Line("wrong reply #5 (r=3)")}},
    {"DataEndsWithDleEot",
     StepFailure::kAnswer,
     6,
     {0, 0, 0, 0, 0, 0x12, 0x34, 0x10, 0x04},
     1,
     {Line("wrong reply #5 (r=3)")}},
    {"DataEndsWithoutDle",
     StepFailure::kAnswer,
     6,
     {0, 0, 0, 0, 0, 0x12, 0x34, 0x00, 0x03},
     1,
     {Line("wrong reply #5 (r=3)")}},
    {"DataWithBrokenDlePair",
     StepFailure::kAnswer,
     6,
     {0, 0, 0, 0, 0, 0x10, 0x34, 0x10, 0x03},
     1,
     {"8 OXAK7> ReceiveDupDLE() error reading duplicated DLE", Line("Receive() error #5.1 (r=3)")}},
    {"OtherThanClosingStx", StepFailure::kAnswer, 7, {0x06}, 1, {Line("wrong reply #6 (r=3)")}},
    {"WrongDc2DleEtx", StepFailure::kAnswer, 8, {0x12, 0x10, 0x04}, 1, {Line("wrong reply #7 (r=3)")}},
};

class ReadFromToAddrBroken : public ReadFromToAddrTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(ReadFromToAddrBroken, LogsTheStepStopsAndReportsTheCode) {
    const StepFailure& c = GetParam();
    // Scripts the word 0x1234 as the answer; the read asks for one word at 0x0100.
    ScriptBroken(testplc::ReadReplies({0x1234}), c);
    EXPECT_EQ(oxak7::ReadFromToAddr(0x0100, 1, workspace, 3), c.result);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Writes(), static_cast<int>(c.frame) + 1) << "nothing more may be sent";
}

INSTANTIATE_TEST_SUITE_P(Steps, ReadFromToAddrBroken, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<StepFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
