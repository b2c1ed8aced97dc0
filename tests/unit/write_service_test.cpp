// The write service: attempts, breaks, priority and the word written.
#include "service/write_service.h"

#include "service_fixture.h"

namespace {

using testplc::Bytes;

// Fixture for the write service: every test sends the single write command, and the helpers pick
// the memory write and its function frames out of what the fake PLC received.
class WriteServiceTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The command is set after the base SetUp so that the base's own request setup runs first
        // and this value is the one that stays.
        request.command = OXA_SINGLE_WRITE;
    }
    // Queues the PLC replies for one complete memory write dialogue; a block lookup has to be
    // scripted before it.
    void ScriptGoodWrite() { plc->Answer(testplc::WriteReplies()); }
    // The payload of the memory write: the frame behind "0x03, DLE ACK, DLE ACK".
    Bytes WritePayload() const {
        // The driver frames run STX, function 0x03, DLE ACK, DLE ACK, payload, DLE EOT, so the
        // payload sits three frames after the function byte. The bound keeps one more frame after
        // it for the DLE EOT. Only the first write is returned, and an empty result means no write
        // was sent.
        const auto& frames = plc->Frames();
        for (std::size_t i = 0; i + 4 < frames.size(); ++i)
            if (frames[i] == Bytes{0x03} && frames[i - 1] == Bytes{0x02}) return frames[i + 3];
        return {};
    }
    // Counts single-byte frames equal to function that come straight after an STX frame. The loop
    // starts at 1 so the frame before it always exists.
    static int FunctionFrames(const std::vector<Bytes>& frames, std::uint8_t function) {
        int n = 0;
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i] == Bytes{function} && frames[i - 1] == Bytes{0x02}) ++n;
        return n;
    }
};

// With a zero port handle, SingleWrite returns 1 and logs only its command line. It never touches
// the thread priority or writes to the port.
TEST_F(WriteServiceTest, WithThePortClosedNothingHappensButTheCommandsLine) {
    workspace.portHandle = 0;
    EXPECT_EQ(oxak7::SingleWrite(&request), 1);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> Single Write() , ret val is 1"});
    EXPECT_EQ(fake::CountCalls(fake::Api::GetThreadPriority), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::SetThreadPriority), 0);
    EXPECT_EQ(Writes(), 0);
}

// One retry schedule: the attempt that first succeeds, the number of attempts made, and the
// attempts that are preceded by a comm break.
struct Schedule {
    const char* name;
    int firstSuccess;  // 0: never
    int attempts;
    std::vector<int> breaksBefore;  // attempt numbers
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const Schedule& c, std::ostream* out) { *out << c.name; }

class WriteSchedule : public WriteServiceTest, public ::testing::WithParamInterface<Schedule> {};

TEST_P(WriteSchedule, BreaksBeforeTheFourthAndFifthAttemptsOnly) {
    const Schedule& c = GetParam();
    values[1] = 0x1234;
    std::vector<std::string> log;
    // Every attempt before the first success gets no answer and logs a Receive error with its
    // attempt number. With firstSuccess 0, the loop runs all five attempts.
    for (int attempt = 1; attempt <= 5 && attempt != c.firstSuccess; ++attempt) {
        ScriptSilentAttempt();
        log.push_back("8 OXAK7> ReadDBAddr() Receive() error #1 (r=" + std::to_string(attempt) + ")");
    }
    // Once all attempts fail, the service logs return value 2 after the five Receive errors.
    if (c.firstSuccess != 0) {
        ScriptBlockLookup(0x0100);
        ScriptGoodWrite();
    } else {
        log.push_back("8 OXAK7> Single Write() , ret val is 2");
    }

    EXPECT_EQ(oxak7::SingleWrite(&request), c.firstSuccess != 0 ? 0 : 2);
    EXPECT_EQ(Log(), log);
    // ClearCommError is counted once per attempt, as the message states.
    EXPECT_EQ(fake::CountCalls(fake::Api::ClearCommError), c.attempts) << "input flushed before every attempt";

    // Each break follows the failed attempts before it: one STX written per
    // failed attempt.
    std::vector<int> breaksBefore;
    // A break is credited to the attempt after the writes seen so far. For "Fourth", three failed
    // attempts write three STX frames, so the break counts as before attempt 4.
    int writes = 0;
    std::uint64_t setAt = 0;
    for (const fake::Call& call : fake::Calls()) {
        if (call.api == fake::Api::WriteFile) ++writes;
        if (call.api == fake::Api::SetCommBreak) {
            breaksBefore.push_back(writes + 1);
            setAt = call.atMs;
        }
        if (call.api == fake::Api::ClearCommBreak) {
            // The break must last exactly 550 ms on the fake clock.
            EXPECT_EQ(call.atMs - setAt, 550u);
        }
    }
    EXPECT_EQ(breaksBefore, c.breaksBefore);
    // The thread is raised to 15 once and restored once to the host value, whatever the outcome.
    EXPECT_EQ(PriorityChanges(), (std::vector<std::int64_t>{15, kHostPriority}));
    EXPECT_EQ(fake::ThreadPriority(), kHostPriority);
    EXPECT_EQ(workspace.savedPriority, kHostPriority);
}

// Covers success on each of the five attempts and a total failure. Breaks appear only from the
// fourth attempt on.
INSTANTIATE_TEST_SUITE_P(FirstSuccess, WriteSchedule,
                         ::testing::Values(Schedule{"First", 1, 1, {}}, Schedule{"Second", 2, 2, {}},
                                           Schedule{"Third", 3, 3, {}}, Schedule{"Fourth", 4, 4, {4}},
                                           Schedule{"Fifth", 5, 5, {4, 5}}, Schedule{"Never", 0, 5, {4, 5}}),
                         [](const ::testing::TestParamInfo<Schedule>& info) { return std::string(info.param.name); });

// The address is the block base plus the word address: 0xE000 + 0xA0 = 0xE0A0. The value follows
// it high byte first. 18 frames are 10 for the lookup and 8 for the write, with no function 0x04
// frame, so nothing was read.
TEST_F(WriteServiceTest, AWordWriteSendsTheValueWithoutReadingFirst) {
    transfer.wordAddress = 0xA0;
    values[1] = 0x1234;
    ScriptBlockLookup(0xE000);
    ScriptGoodWrite();
    EXPECT_EQ(oxak7::SingleWrite(&request), 0);
    EXPECT_EQ(WritePayload(), (Bytes{0xE0, 0xA0, 0x12, 0x34}));
    EXPECT_EQ(FunctionFrames(plc->Frames(), 0x04), 0);
    EXPECT_EQ(plc->Frames().size(), 18u);
    EXPECT_TRUE(testlog::Lines().empty());
    EXPECT_EQ(values[0], kHostSlot);
    EXPECT_EQ(values[1], 0x1234);
    EXPECT_EQ(transfer.wordCount, 7);
}

// The bit to change, the request's values[1] (in these cases nonzero sets the bit, zero clears
// it), the word the PLC reports, and the word expected on the write.
struct BitCase {
    const char* name;
    std::int32_t bit;
    std::uint16_t slot1;
    std::uint16_t current;
    std::uint16_t written;
};

void PrintTo(const BitCase& c, std::ostream* out) { *out << c.name; }

class BitWrite : public WriteServiceTest, public ::testing::WithParamInterface<BitCase> {};

// A bit write first reads the current word, then writes it back with only that bit changed.
TEST_P(BitWrite, ChangesOneBitOfTheWordAsThePlcHoldsIt) {
    const BitCase& c = GetParam();
    transfer.bitNumber = c.bit;
    transfer.wordAddress = 3;
    values[1] = c.slot1;
    ScriptGoodRead(0x0200, {c.current});
    ScriptGoodWrite();
    EXPECT_EQ(oxak7::SingleWrite(&request), 0);
    // The current word is read at the same address, one word.
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x02, 0x03, 0x02, 0x03}));
    // Example: SetBit0 reads 0x00F0 and writes 0x00F1 to address 0x0200 + 3 = 0x0203.
    EXPECT_EQ(WritePayload(),
              (Bytes{0x02, 0x03, static_cast<std::uint8_t>(c.written >> 8), static_cast<std::uint8_t>(c.written)}));
    EXPECT_EQ(values[0], kHostSlot);
    EXPECT_EQ(values[1], c.slot1);
    EXPECT_TRUE(testlog::Lines().empty());
}

// The cases cover setting and clearing at bits 0 and 15, plus writes that leave the word
// unchanged.
INSTANTIATE_TEST_SUITE_P(Bits, BitWrite,
                         ::testing::Values(BitCase{"SetBit0", 0, 5, 0x00F0, 0x00F1},
                                           BitCase{"ClearBit15", 15, 0, 0x8001, 0x0001},
                                           BitCase{"SetBitAlreadySet", 4, 1, 0x00F0, 0x00F0},
                                           BitCase{"ClearBitAlreadyClear", 0, 0, 0x00F0, 0x00F0},
                                           BitCase{"SetBit15", 15, 0xFFFF, 0x0000, 0x8000}),
                         [](const ::testing::TestParamInfo<BitCase>& info) { return std::string(info.param.name); });

// The first attempt's lookup succeeds but its read of the current word goes unanswered. The whole
// sequence, lookup included, is then retried.
TEST_F(WriteServiceTest, AFailedReadOfTheCurrentWordSendsNoWriteInThatAttempt) {
    transfer.bitNumber = 0;
    values[1] = 1;
    ScriptBlockLookup(0x0200);
    ScriptSilentAttempt();  // the read of the current word gets no answer
    ScriptGoodRead(0x0200, {0x0010});
    ScriptGoodWrite();
    EXPECT_EQ(oxak7::SingleWrite(&request), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> ReadFromToAddr() Receive() error #1 (r=1)"});
    const auto& frames = plc->Frames();
    // Attempt 1: lookup (10 frames) and the STX of the read; attempt 2:
    // lookup, read, write.
    ASSERT_EQ(frames.size(), 11u + 10 + 10 + 8);
    // The first attempt's 11 frames hold no write function, and the whole run holds exactly one.
    EXPECT_EQ(FunctionFrames(std::vector<Bytes>(frames.begin(), frames.begin() + 11), 0x03), 0);
    EXPECT_EQ(FunctionFrames(frames, 0x03), 1);
    // Bit 0 set on 0x0010 gives 0x0011, at address 0x0200 + 0.
    EXPECT_EQ(WritePayload(), (Bytes{0x02, 0x00, 0x00, 0x11}));
}

// 0xFFF8 + 10 = 0x10002, kept to 16 bits as 0x0002.
TEST_F(WriteServiceTest, TheAddressSumWrapsAt16Bits) {
    transfer.wordAddress = 10;
    values[1] = 0x0102;
    ScriptBlockLookup(0xFFF8);
    ScriptGoodWrite();
    ASSERT_EQ(oxak7::SingleWrite(&request), 0);
    EXPECT_EQ(WritePayload(), (Bytes{0x00, 0x02, 0x01, 0x02}));
}

// A failed raise logs a warning with no return code appended. The restore is still attempted, and
// PriorityChanges lists the failed call too.
TEST_F(WriteServiceTest, AFailingRaiseIsLoggedWithoutItsValueAndTheWriteGoesOn) {
    fake::FailNext(fake::Api::SetThreadPriority);
    values[1] = 0x0001;
    ScriptBlockLookup(0x0100);
    ScriptGoodWrite();
    EXPECT_EQ(oxak7::SingleWrite(&request), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> DoWrite() warning! error setting priority"});
    EXPECT_EQ(PriorityChanges(), (std::vector<std::int64_t>{15, kHostPriority}));
    EXPECT_EQ(fake::ThreadPriority(), kHostPriority);
}

TEST_F(WriteServiceTest, AFailingRestoreIsLogged) {
    ScriptBlockLookup(0x0100);
    ScriptGoodWrite();
    auto respond = device->onWrite;
    // The 18th WriteFile is the last frame of the write dialogue (10 lookup + 8 write), so the
    // next SetThreadPriority, the restore, fails. The write still returns 0.
    device->onWrite = [respond](fake::Device& d, const std::uint8_t* bytes, std::size_t count) {
        respond(d, bytes, count);
        if (fake::CountCalls(fake::Api::WriteFile) == 18) fake::FailNext(fake::Api::SetThreadPriority);
    };
    EXPECT_EQ(oxak7::SingleWrite(&request), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> DoWrite() warning! error resetting priority"});
}

// Each round resets the thread priority and the PLC script. It then checks success, five
// unanswered attempts and a failed raise, and in each case the last SetThreadPriority call must
// restore the host value.
TEST_F(WriteServiceTest, ThePriorityIsRestoredAfterEveryOutcome) {
    for (int outcome = 0; outcome < 3; ++outcome) {
        fake::SetThreadPriorityValue(kHostPriority);
        plc = std::make_unique<testplc::ScriptedPlc>(*device);
        if (outcome == 0) {
            ScriptBlockLookup(0x0100);
            ScriptGoodWrite();
        }
        if (outcome == 1)
            for (int attempt = 0; attempt < 5; ++attempt) ScriptSilentAttempt();
        if (outcome == 2) {
            fake::FailNext(fake::Api::SetThreadPriority);
            ScriptSilentAttempt();
        }
        oxak7::SingleWrite(&request);
        EXPECT_EQ(fake::CallsOf(fake::Api::SetThreadPriority).back().arg, kHostPriority) << outcome;
        EXPECT_EQ(fake::ThreadPriority(), kHostPriority) << outcome;
        EXPECT_EQ(workspace.savedPriority, kHostPriority) << outcome;
    }
}

// Through OxaMain, the address with the fixture's word address is the block base 0x0100.
TEST_F(WriteServiceTest, WritesGoThroughTheCommandTable) {
    values[1] = 0x0BAD;
    ScriptBlockLookup(0x0100);
    ScriptGoodWrite();
    EXPECT_EQ(OxaMain(&request), 0);
    EXPECT_EQ(WritePayload(), (Bytes{0x01, 0x00, 0x0B, 0xAD}));
}

}  // namespace
