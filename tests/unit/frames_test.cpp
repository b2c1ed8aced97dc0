// Frame primitives: the inter-frame gap, sending with DLE doubling and
// receiving with exact counts and DLE collapsing.
#include <array>
#include <vector>

#include "plc_fixture.h"
#include "protocol/frame_primitives.h"

namespace {

using oxak7::kFrameFailed;
using oxak7::kFrameOk;
using oxak7::kFrameUnexpected;
using testplc::Bytes;

// Builds on PlcTest, which gives a workspace, a fake device and a scripted PLC; the helpers read
// back the fake system calls in order.
class FramesTest : public PlcTest {
  protected:
    // The workspace keeps the handle in a 4-byte field at offset 4; the receive functions take a
    // HANDLE, not the workspace, so it is turned back here.
    HANDLE Port() const { return FieldToHandle(workspace.portHandle); }

    // One entry per ReadFile in call order, holding the number of bytes that read asked for.
    static std::vector<std::int64_t> ReadSizes() {
        std::vector<std::int64_t> sizes;
        for (const fake::Call& call : fake::CallsOf(fake::Api::ReadFile)) sizes.push_back(call.arg);
        return sizes;
    }
    // One entry per Sleep, in milliseconds.
    static std::vector<std::int64_t> Sleeps() {
        std::vector<std::int64_t> sleeps;
        for (const fake::Call& call : fake::CallsOf(fake::Api::Sleep)) sleeps.push_back(call.arg);
        return sleeps;
    }
    // What is still queued on the fake device, that is, what a receive left on the line.
    Bytes Waiting() const { return Bytes(device->input.begin(), device->input.end()); }
};

// ---- inter-frame gap ----

TEST_F(FramesTest, WithoutGapTheFrameGoesOutAtOnceWithoutReadingTheClock) {
    const std::uint8_t stx = 0x02;
    // With no gap set, Send writes at once and touches neither the clock nor Sleep.
    EXPECT_EQ(oxak7::Send(&stx, 1, workspace), kFrameOk);
    EXPECT_EQ(plc->Frames(), std::vector<Bytes>{{0x02}});
    EXPECT_EQ(fake::CountCalls(fake::Api::Clock), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::Sleep), 0);
}

TEST_F(FramesTest, AGapThatHasPassedAfterOneSleepEndsThePause) {
    // With a 10 ms gap, one Sleep(10) is expected, then the measured pause is accepted although
    // the clock reading gives slightly under 10 ms, and nothing is logged.
    workspace.ifg = 10;
    const std::uint8_t stx = 0x02;
    // The virtual clock starts where seconds arithmetic makes 10 ms come out
    // a hair short of 10; the pause must still end after one sleep.
    EXPECT_EQ(oxak7::Send(&stx, 1, workspace), kFrameOk);
    EXPECT_EQ(Sleeps(), (std::vector<std::int64_t>{10}));
    EXPECT_TRUE(testlog::Lines().empty());
    // The write comes after the pause.
    const auto& calls = fake::Calls();
    // The call record is in order, so a WriteFile at its end puts the sleep and the clock reads
    // before the write.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().api, fake::Api::WriteFile);
}

TEST_F(FramesTest, AGapThatIsEqualAfterOneSleepEndsThePauseAtAnyClockReading) {
    workspace.ifg = 10;
    const std::uint8_t stx = 0x02;
    // Stepping the clock 7 ms before each of 200 sends starts the measurement at many different
    // readings; a rounding that made an exact 10 ms look short at any of them would show as a
    // second sleep or a log line.
    for (int i = 0; i < 200; ++i) {
        fake::Advance(7);
        ASSERT_EQ(oxak7::Send(&stx, 1, workspace), kFrameOk);
    }
    EXPECT_EQ(fake::CountCalls(fake::Api::Sleep), 200);
    EXPECT_TRUE(testlog::Lines().empty());
}

TEST_F(FramesTest, AShortGapIsLoggedWithTheMeasuredTimeAndSleptAgainInFull) {
    workspace.ifg = 10;
    // The first sleep lasts only 9 ms: the check fails, the log shows the measured 9.000000
    // against 10, the pause sleeps a full 10 again rather than the missing 1, and the second check
    // passes.
    fake::ScriptSleeps({9, 10});
    std::uint8_t ack[2] = {0x10, 0x06};
    // Length 1 in an area of 2: the single 0x10 is doubled in place over the 0x06, so the line
    // gets 0x10 0x10.
    EXPECT_EQ(oxak7::SendDupDLE(ack, 1, 2, workspace), kFrameOk);
    EXPECT_EQ(Sleeps(), (std::vector<std::int64_t>{10, 10}));
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> IFG failed (9.000000ms < 10ms)"});
    // Three clock reads are one at the start of the pause and one after each sleep.
    EXPECT_EQ(fake::CountCalls(fake::Api::Clock), 3);  // start and two checks
    EXPECT_EQ(plc->Frames(), std::vector<Bytes>({{0x10, 0x10}}));
}

// Each Send measures its pause from its own start, so 50 ms spent between sends still leaves the
// second with a full 10 ms sleep.
TEST_F(FramesTest, ThePauseIsMeasuredFromTheSendNotFromTheLastFrame) {
    workspace.ifg = 10;
    const std::uint8_t stx = 0x02;
    ASSERT_EQ(oxak7::Send(&stx, 1, workspace), kFrameOk);
    fake::Advance(50);  // time spent elsewhere does not shorten the next pause
    ASSERT_EQ(oxak7::Send(&stx, 1, workspace), kFrameOk);
    EXPECT_EQ(Sleeps(), (std::vector<std::int64_t>{10, 10}));
}

// ---- sending ----

TEST_F(FramesTest, ASendThatFailsOrComesOutShortGives2) {
    // Plain Send does not double the 0x10 inside the frame.
    const std::uint8_t frame[3] = {0x16, 0x10, 0x03};
    // Of three sends, the first fails and puts nothing on the line, the second goes out whole, and
    // the third writes two of its three bytes; both failures give kFrameFailed without a log line.
    plc->FailFrame(0);
    EXPECT_EQ(oxak7::Send(frame, 3, workspace), kFrameFailed);
    plc->ShortFrame(2);
    EXPECT_EQ(oxak7::Send(frame, 3, workspace), kFrameOk);
    EXPECT_EQ(oxak7::Send(frame, 3, workspace), kFrameFailed);
    EXPECT_EQ(plc->Frames(), std::vector<Bytes>({{0x16, 0x10, 0x03}, {0x16, 0x10}}));
    EXPECT_TRUE(testlog::Lines().empty());
}

// The payload before doubling and the bytes that must appear on the line and in the area
// afterwards.
struct DoublingCase {
    Bytes payload;
    Bytes onTheLine;
};

class Doubling : public FramesTest, public ::testing::WithParamInterface<DoublingCase> {};

// The area is 8 bytes with 0xEE behind the payload: SendDupDLE must expand the payload in place,
// the area must then hold exactly what was sent, and each byte past the doubled length must keep
// 0xEE.
TEST_P(Doubling, EveryDleOfThePayloadIsDoubledInPlace) {
    std::array<std::uint8_t, 8> area{};
    area.fill(0xEE);
    std::copy(GetParam().payload.begin(), GetParam().payload.end(), area.begin());
    const auto length = static_cast<std::int32_t>(GetParam().payload.size());
    EXPECT_EQ(oxak7::SendDupDLE(area.data(), length, 8, workspace), kFrameOk);
    EXPECT_EQ(plc->Frames(), std::vector<Bytes>{GetParam().onTheLine});
    EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<long>(GetParam().onTheLine.size())), GetParam().onTheLine);
    for (std::size_t i = GetParam().onTheLine.size(); i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << i;
}

// The last case doubles four DLEs to eight, exactly filling the 8-byte area, the largest payload
// of DLEs that still fits.
INSTANTIATE_TEST_SUITE_P(Payloads, Doubling,
                         ::testing::Values(DoublingCase{{0x01, 0x10}, {0x01, 0x10, 0x10}},
                                           DoublingCase{{0x10, 0x10}, {0x10, 0x10, 0x10, 0x10}},
                                           DoublingCase{{0x10}, {0x10, 0x10}}, DoublingCase{{0x01, 0x02}, {0x01, 0x02}},
                                           DoublingCase{{0x10, 0x01, 0x10, 0x02}, {0x10, 0x10, 0x01, 0x10, 0x10, 0x02}},
                                           DoublingCase{{0x10, 0x10, 0x10, 0x10}, Bytes(8, 0x10)}));

// Five DLEs would need 10 bytes in an area of 8, so SendDupDLE refuses before changing any byte; a
// negative length is refused by both send functions, and no WriteFile happens.
TEST_F(FramesTest, APayloadTooLongForItsAreaIsNeitherTouchedNorSent) {
    std::array<std::uint8_t, 8> area;
    area.fill(0x10);
    EXPECT_EQ(oxak7::SendDupDLE(area.data(), 5, 8, workspace), kFrameFailed);
    EXPECT_EQ(oxak7::SendDupDLE(area.data(), -1, 8, workspace), kFrameFailed);
    EXPECT_EQ(oxak7::Send(area.data(), -1, workspace), kFrameFailed);
    for (std::uint8_t byte : area) EXPECT_EQ(byte, 0x10);
    EXPECT_EQ(Writes(), 0);
}

// SendDleAck writes its two bytes at transmit[0] and transmit[1] and sends them; transmit[2]
// keeping 0xEE shows nothing past them is touched.
TEST_F(FramesTest, TheAcknowledgementIsBuiltAtTheStartOfTheTransmitArea) {
    std::memset(workspace.transmit, 0xEE, sizeof workspace.transmit);
    EXPECT_EQ(oxak7::SendDleAck(workspace), kFrameOk);
    EXPECT_EQ(plc->Frames(), std::vector<Bytes>({{0x10, 0x06}}));
    EXPECT_EQ(workspace.transmit[0], 0x10);
    EXPECT_EQ(workspace.transmit[1], 0x06);
    EXPECT_EQ(workspace.transmit[2], 0xEE);
}

// ---- receiving ----

TEST_F(FramesTest, AReceiveGetsExactlyTheBytesAsked) {
    // Receive takes exactly count bytes, keeps the 0x10 as it is without collapsing, and leaves
    // the fourth byte queued.
    fake::Queue(*device, {0x16, 0x10, 0x03, 0x02});
    std::uint8_t buffer[4] = {};
    std::int32_t count = 3;
    EXPECT_EQ(oxak7::Receive(buffer, count, Port()), kFrameOk);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x16, 0x10, 0x03}));
    EXPECT_EQ(Waiting(), Bytes{0x02});
}

TEST_F(FramesTest, AShortReceiveGives2AndTheCountOfBytesThatCame) {
    // With only 2 of 3 bytes on the line, the failure still sets count to 2 and keeps the bytes
    // that came, so a caller can see a partial frame.
    fake::Queue(*device, {0x10, 0x06});
    std::uint8_t buffer[3] = {};
    std::int32_t count = 3;
    EXPECT_EQ(oxak7::Receive(buffer, count, Port()), kFrameFailed);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0x06);
    EXPECT_TRUE(testlog::Lines().empty());
}

// One scripted line and its expected outcome; readCaps, when given, limit how much each system
// read returns.
struct CollapseCase {
    const char* name;
    Bytes line;
    std::vector<std::uint32_t> readCaps;  // bytes each system read may bring
    std::int32_t count;
    std::int32_t result;
    Bytes collapsed;                      // checked on success
    std::vector<std::int64_t> readSizes;  // bytes asked of each system read
    // The bytes still queued after the call; they show that ReceiveDupDLE never reads past the
    // payload's end.
    Bytes leftOnTheLine;
    bool dleLine;  // the broken-pair line is logged
};

// Makes gtest print the case name rather than a dump of the struct in failure messages.
void PrintTo(const CollapseCase& c, std::ostream* out) { *out << c.name; }

class Collapsing : public FramesTest, public ::testing::WithParamInterface<CollapseCase> {};

// Each system read asks for the payload bytes still missing: in DoubledDleInside 5 are asked and
// 01 10 10 03 04 arrive, the pair collapses to one 10, 4 are done, and a read of 1 fetches 05,
// leaving 10 03 queued.
TEST_P(Collapsing, TakesExactlyThePayloadFromTheLine) {
    const CollapseCase& c = GetParam();
    fake::Queue(*device, c.line);
    for (std::uint32_t cap : c.readCaps) device->readCaps.push_back(cap);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.count) + 1, 0xEE);
    std::int32_t count = c.count;
    // The last argument is the buffer size, count + 1: room for the payload plus one unpaired DLE
    // that waits for its partner.
    EXPECT_EQ(oxak7::ReceiveDupDLE(buffer.data(), count, c.count + 1, Port()), c.result);
    if (c.result == kFrameOk) {
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.count), c.collapsed);
    }
    EXPECT_EQ(ReadSizes(), c.readSizes);
    EXPECT_EQ(Waiting(), c.leftOnTheLine);
    if (c.dleLine)
        EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> ReceiveDupDLE() error reading duplicated DLE"});
    else
        EXPECT_TRUE(testlog::Lines().empty());
}

// TenDles traced: a read of 5 collapses two pairs and leaves one DLE unpaired, so the next read
// asks 3; that completes the pair and adds another, making 4, then a read of 1 brings a DLE whose
// partner needs a final read of 1. A DLE followed by another byte is logged; silence or a short
// line fails without a log.
INSTANTIATE_TEST_SUITE_P(
    Lines, Collapsing,
    ::testing::Values(
        CollapseCase{"DoubledDleInside",
                     {0x01, 0x10, 0x10, 0x03, 0x04, 0x05, 0x10, 0x03},
                     {},
                     5,
                     kFrameOk,
                     {0x01, 0x10, 0x03, 0x04, 0x05},
                     {5, 1},
                     {0x10, 0x03},
                     false},
        CollapseCase{"DoubledDleAtTheEndStraddlesTwoReads",
                     {0x01, 0x02, 0x03, 0x04, 0x10, 0x10, 0x10, 0x03},
                     {},
                     5,
                     kFrameOk,
                     {0x01, 0x02, 0x03, 0x04, 0x10},
                     {5, 1},
                     {0x10, 0x03},
                     false},
        CollapseCase{"TenDles", Bytes(10, 0x10), {}, 5, kFrameOk, Bytes(5, 0x10), {5, 3, 1, 1}, {}, false},
        CollapseCase{"PairSplitBetweenSystemReads",
                     {0x01, 0x10, 0x10, 0x02, 0x03, 0x10, 0x03},
                     {2},
                     4,
                     kFrameOk,
                     {0x01, 0x10, 0x02, 0x03},
                     {4, 2, 1},
                     {0x10, 0x03},
                     false},
        CollapseCase{
            "NoDle", {0x01, 0x02, 0x03, 0x10, 0x03}, {}, 3, kFrameOk, {0x01, 0x02, 0x03}, {3}, {0x10, 0x03}, false},
        CollapseCase{"DleFollowedByAnotherByte",
                     {0x01, 0x02, 0x10, 0x03, 0x04, 0x05},
                     {},
                     5,
                     kFrameUnexpected,
                     {},
                     {5},
                     {0x05},
                     true},
        CollapseCase{"LoneDleThenSilence", {0x10}, {}, 1, kFrameUnexpected, {}, {1, 1}, {}, false},
        CollapseCase{"ShortLine", {0x01, 0x02}, {}, 5, kFrameUnexpected, {}, {5, 3}, {}, false}),
    [](const ::testing::TestParamInfo<CollapseCase>& info) { return std::string(info.param.name); });

// On kFrameUnexpected the caller's count stays at the 5 asked, unlike Receive, which reports how
// many bytes came.
TEST_F(FramesTest, AFailedCollapsingReadLeavesTheCountAsItWas) {
    fake::Queue(*device, {0x01, 0x02});
    std::uint8_t buffer[6] = {};
    std::int32_t count = 5;
    EXPECT_EQ(oxak7::ReceiveDupDLE(buffer, count, 6, Port()), kFrameUnexpected);
    EXPECT_EQ(count, 5);
}

// Every count from 1 to 6, five DLE-heavy lines and read caps of none, 1, 2 or 3 are tried;
// whatever the result, each byte past count + 1, the size handed in, must keep 0xEE.
TEST_F(FramesTest, CollapsingNeverWritesPastItsDestinationWhateverTheLineBrings) {
    const std::vector<Bytes> lines = {
        Bytes(40, 0x10),
        {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
        {0x01, 0x02, 0x03, 0x04, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
        {0x10, 0x10, 0x01, 0x10, 0x10, 0x02, 0x10, 0x10, 0x03, 0x10, 0x10, 0x04, 0x10, 0x10},
        {0x01, 0x10, 0x05, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
    };
    for (std::int32_t wanted = 1; wanted <= 6; ++wanted) {
        for (const Bytes& line : lines) {
            for (std::uint32_t cap : {0u, 1u, 2u, 3u}) {
                device->input.clear();
                device->readCaps.clear();
                fake::Queue(*device, line);
                if (cap != 0)
                    for (int i = 0; i < 20; ++i) device->readCaps.push_back(cap);
                std::array<std::uint8_t, 32> buffer;
                buffer.fill(0xEE);
                std::int32_t count = wanted;
                // The result is ignored; only the bounds of the writes matter here.
                oxak7::ReceiveDupDLE(buffer.data(), count, wanted + 1, Port());
                for (std::size_t i = static_cast<std::size_t>(wanted) + 1; i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], 0xEE) << "count " << wanted << " cap " << cap << " byte " << i;
            }
        }
    }
}

// A buffer of 5 for a count of 5 leaves no room for a trailing DLE, and a negative count is
// refused too; both give kFrameUnexpected before any ReadFile, so all six bytes stay queued.
TEST_F(FramesTest, ADestinationWithoutRoomForThePayloadAndOneDleIsNotReadInto) {
    fake::Queue(*device, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    std::uint8_t buffer[5] = {};
    std::int32_t count = 5;
    EXPECT_EQ(oxak7::ReceiveDupDLE(buffer, count, 5, Port()), kFrameUnexpected);
    count = -1;
    EXPECT_EQ(oxak7::ReceiveDupDLE(buffer, count, 5, Port()), kFrameUnexpected);
    EXPECT_EQ(fake::CountCalls(fake::Api::ReadFile), 0);
    EXPECT_EQ(Waiting().size(), 6u);
}

}  // namespace
