// The read service: attempts, breaks, priority and the value buffer.
#include "service/read_service.h"

#include "service_fixture.h"

namespace {

using testplc::Bytes;

// ServiceTest supplies the request, its transfer block and value slots, the workspace and the
// scripting helpers used below.
class ReadServiceTest : public ServiceTest {};

TEST_F(ReadServiceTest, WithThePortClosedNothingHappensButTheCommandsLine) {
    // A zero handle marks the port closed. Each command logs its return value 1 and does nothing
    // else: no priority call, no write, and the word count stays 7.
    workspace.portHandle = 0;
    EXPECT_EQ(oxak7::SingleRead(&request), 1);
    EXPECT_EQ(oxak7::BlockRead(&request), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"8 OXAK7> Single Read() , ret val is 1",
                                               "8 OXAK7> BlockRead(), ret val is 1"}));
    EXPECT_EQ(fake::CountCalls(fake::Api::GetThreadPriority), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::SetThreadPriority), 0);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(transfer.wordCount, 7);
}

// firstSuccess is the attempt that gets good replies, and attempts is the expected number of input
// flushes, one per attempt. breaks is how many line breaks are held.
struct Schedule {
    const char* name;
    int firstSuccess;  // 0: never
    int attempts;
    int breaks;
    std::vector<std::string> log;
};

void PrintTo(const Schedule& c, std::ostream* out) { *out << c.name; }

// The log line of an attempt the PLC never answers: ReadDBAddr times out waiting for the first DLE
// ACK, with r being the attempt number.
std::string Silent(int r) { return "8 OXAK7> ReadDBAddr() Receive() error #1 (r=" + std::to_string(r) + ")"; }

class ReadSchedule : public ReadServiceTest, public ::testing::WithParamInterface<Schedule> {};

TEST_P(ReadSchedule, BreaksBeforeTheThirdAttemptOnlyAndCountsRetries) {
    const Schedule& c = GetParam();
    // Attempts before the successful one go unanswered, and all five do when there is no success.
    for (int attempt = 1; attempt <= 5 && attempt != c.firstSuccess; ++attempt) ScriptSilentAttempt();
    if (c.firstSuccess != 0) ScriptGoodRead(0x0100, {0x1234});
    transfer.wordAddress = 4;

    // Returns 0 on the first successful attempt and 2 after five silent ones.
    EXPECT_EQ(oxak7::SingleRead(&request), c.firstSuccess != 0 ? 0 : 2);
    EXPECT_EQ(Log(), c.log);
    // The word lands in slot 1; after a failure the slot keeps its host value.
    EXPECT_EQ(values[1], c.firstSuccess != 0 ? 0x1234 : kHostSlot);
    EXPECT_EQ(fake::CountCalls(fake::Api::ClearCommError), c.attempts) << "input flushed before every attempt";

    const auto sets = fake::CallsOf(fake::Api::SetCommBreak);
    const auto clears = fake::CallsOf(fake::Api::ClearCommBreak);
    ASSERT_EQ(sets.size(), static_cast<std::size_t>(c.breaks));
    ASSERT_EQ(clears.size(), sets.size());
    // When there is a break it lasts 550 ms. The two writes before it are the STX frames of the
    // two silent attempts, since each such attempt writes only that frame before its receive
    // fails.
    if (c.breaks == 1) {
        EXPECT_EQ(clears[0].atMs - sets[0].atMs, 550u);
        // Held after the two failed attempts, before the third.
        int writesBefore = 0;
        for (const fake::Call& call : fake::Calls()) {
            if (call.api == fake::Api::SetCommBreak) break;
            if (call.api == fake::Api::WriteFile) ++writesBefore;
        }
        EXPECT_EQ(writesBefore, 2);
    }
    // The priority is raised to 15 once and set back to the host value once, whatever the outcome.
    EXPECT_EQ(PriorityChanges(), (std::vector<std::int64_t>{15, kHostPriority}));
    EXPECT_EQ(fake::ThreadPriority(), kHostPriority);
    EXPECT_EQ(workspace.savedPriority, kHostPriority);
}

// Retries are logged only when there was more than one attempt, as the attempt count minus 1. The
// break appears once a third attempt starts, and the final failure adds the command's own log line
// with 2.
INSTANTIATE_TEST_SUITE_P(
    FirstSuccess, ReadSchedule,
    ::testing::Values(Schedule{"First", 1, 1, 0, {}},
                      Schedule{"Second", 2, 2, 0, {Silent(1), "8 OXAK7> DoRead(), # of retries : 1"}},
                      Schedule{"Third", 3, 3, 1, {Silent(1), Silent(2), "8 OXAK7> DoRead(), # of retries : 2"}},
                      Schedule{"Never",
                               0,
                               5,
                               1,
                               {Silent(1), Silent(2), Silent(3), Silent(4), Silent(5),
                                "8 OXAK7> DoRead(), # of retries : 4", "8 OXAK7> Single Read() , ret val is 2"}}),
    [](const ::testing::TestParamInfo<Schedule>& info) { return std::string(info.param.name); });

// Bit -1 reads the whole word, 0 to 15 give that bit as 0 or 1, and 16 gives 0. 0x1234 is 0001
// 0010 0011 0100 in binary, so bit 4 is 1 and bit 0 is 0.
struct BitCase {
    std::uint16_t word;
    std::int32_t bit;
    std::uint16_t slot1;
};

class SingleReadValue : public ReadServiceTest, public ::testing::WithParamInterface<BitCase> {};

// Only slot 1 is written; slots 0 and 2 keep their host values.
TEST_P(SingleReadValue, LandsInSlotOneAsWordOrBit) {
    transfer.bitNumber = GetParam().bit;
    ScriptGoodRead(0x0100, {GetParam().word});
    EXPECT_EQ(oxak7::SingleRead(&request), 0);
    EXPECT_EQ(values[1], GetParam().slot1);
    EXPECT_EQ(values[0], kHostSlot);
    EXPECT_EQ(values[2], kHostSlot);
    EXPECT_TRUE(testlog::Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Words, SingleReadValue,
                         ::testing::Values(BitCase{0x1234, -1, 0x1234}, BitCase{0x1234, 4, 1}, BitCase{0x1234, 0, 0},
                                           BitCase{0x0008, 3, 1}, BitCase{0x0008, 2, 0}, BitCase{0x8000, 15, 1},
                                           BitCase{0xFFFF, 16, 0}));

// Frames 0 to 9 are the block lookup, so frame 14 is the payload of the read. The block start
// 0x0100 plus word address 20 (0x14) gives 0x0114, the start and end of one word.
TEST_F(ReadServiceTest, ASingleReadAsksForOneWordAndSetsTheWordCount) {
    transfer.wordAddress = 20;
    ScriptGoodRead(0x0100, {0x5555});
    ASSERT_EQ(oxak7::SingleRead(&request), 0);
    // A successful single read sets the host's word count to 1.
    EXPECT_EQ(transfer.wordCount, 1);
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x01, 0x14, 0x01, 0x14}));
}

TEST_F(ReadServiceTest, TheWordCountStaysWhenNoLookupSucceeded) {
    for (int attempt = 0; attempt < 5; ++attempt) ScriptSilentAttempt();
    EXPECT_EQ(oxak7::SingleRead(&request), 2);
    // The count of 7 survives when every lookup fails.
    EXPECT_EQ(transfer.wordCount, 7);
}

TEST_F(ReadServiceTest, ABlockFillsItsSlotsFromZeroAndNoMore) {
    // A block read fills wordCount slots starting at slot 0, here from 0x0102 to 0x0104, and
    // leaves slot 3 alone.
    request.command = OXA_BLOCK_READ;
    transfer.wordCount = 3;
    transfer.wordAddress = 2;
    ScriptGoodRead(0x0100, {0x0001, 0x0010, 0x1000});
    EXPECT_EQ(oxak7::BlockRead(&request), 0);
    EXPECT_EQ(values[0], 0x0001);
    EXPECT_EQ(values[1], 0x0010);
    EXPECT_EQ(values[2], 0x1000);
    EXPECT_EQ(values[3], kHostSlot);
    EXPECT_EQ(transfer.wordCount, 3);
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x01, 0x02, 0x01, 0x04}));
    EXPECT_TRUE(testlog::Lines().empty());
}

// 0xFFF8 + 10 = 0x10002, cut to 0x0002.
TEST_F(ReadServiceTest, TheAddressSumWrapsAt16Bits) {
    transfer.wordAddress = 10;
    ScriptGoodRead(0xFFF8, {0x0042});
    ASSERT_EQ(oxak7::SingleRead(&request), 0);
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(values[1], 0x0042);

    // A fresh scripted PLC, so the second read's frames count from 0 again.
    plc = std::make_unique<testplc::ScriptedPlc>(*device);
    transfer.wordCount = 3;
    ScriptGoodRead(0xFFF8, {1, 2, 3});
    ASSERT_EQ(oxak7::BlockRead(&request), 0);
    // Three words starting at 0x0002 end at 0x0004.
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x00, 0x02, 0x00, 0x04}));
}

TEST_F(ReadServiceTest, ABlockOfNoWordsFillsNothing) {
    // With zero words the end address is start - 1, that is 0x0105 - 1 = 0x0104, and no slot is
    // written.
    transfer.wordCount = 0;
    transfer.wordAddress = 5;
    ScriptGoodRead(0x0100, {});
    EXPECT_EQ(oxak7::BlockRead(&request), 0);
    EXPECT_EQ(plc->Frames().at(14), (Bytes{0x01, 0x05, 0x01, 0x04}));
    for (std::uint16_t slot : values) EXPECT_EQ(slot, kHostSlot);
}

// 257 words fill slots 0 to 256 of a buffer larger than the fixture's own. Slot 257 shows that
// nothing is written past the count.
TEST_F(ReadServiceTest, TheLargestBlockTheReceiveAreaHoldsIsRead) {
    std::vector<std::uint16_t> words;
    for (int i = 0; i < 257; ++i) words.push_back(static_cast<std::uint16_t>(0x1000 + i));
    std::vector<std::uint16_t> buffer(260, kHostSlot);
    transfer.values = buffer.data();
    transfer.wordCount = 257;
    ScriptGoodRead(0x0100, words);
    EXPECT_EQ(oxak7::BlockRead(&request), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(buffer.begin(), buffer.begin() + 257), words);
    EXPECT_EQ(buffer[257], kHostSlot);
}

// The whole 32-bit count must lie in 0 to 257, so -65536 and 0x10001 are refused here, even though
// ReadFromToAddr alone keeps only the low 16 bits. The refusal comes before the priority is raised
// or anything is written.
TEST_F(ReadServiceTest, ABlockCountTheReceiveAreaCannotHoldIsRefused) {
    for (std::int32_t count : {-1, 258, 1000, -65536, 0x10001}) {
        testlog::Clear();
        transfer.wordCount = count;
        EXPECT_EQ(oxak7::BlockRead(&request), 1) << count;
        EXPECT_EQ(Log(), (std::vector<std::string>{
                             "8 OXAK7> DoRead() word count " + std::to_string(count) + " out of range (0 to 257)",
                             "8 OXAK7> BlockRead(), ret val is 1"}));
    }
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::SetThreadPriority), 0);
    for (std::uint16_t slot : values) EXPECT_EQ(slot, kHostSlot);
}

// A single read always asks for one word, so a negative host count does not stop it.
TEST_F(ReadServiceTest, ASingleReadIgnoresTheHostsWordCount) {
    transfer.wordCount = -5;
    ScriptGoodRead(0x0100, {0x0101});
    EXPECT_EQ(oxak7::SingleRead(&request), 0);
    EXPECT_EQ(values[1], 0x0101);
}

TEST_F(ReadServiceTest, AFailingRaiseIsLoggedWithItsValueAndTheReadGoesOn) {
    // The raise fails once. The warning logs the call's result, 0, the read still succeeds, and
    // the priority is restored afterwards.
    fake::FailNext(fake::Api::SetThreadPriority);
    ScriptGoodRead(0x0100, {0x0007});
    EXPECT_EQ(oxak7::SingleRead(&request), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> DoRead() warning! error setting priority, rc 0"});
    EXPECT_EQ(values[1], 0x0007);
    EXPECT_EQ(PriorityChanges(), (std::vector<std::int64_t>{15, kHostPriority}));
    EXPECT_EQ(fake::ThreadPriority(), kHostPriority);
}

TEST_F(ReadServiceTest, AFailingRestoreIsLogged) {
    ScriptGoodRead(0x0100, {0x0007});
    // Fail the priority call that follows the dialogue: the restore.
    auto respond = device->onWrite;
    // The read dialogue ends at write 20: ten frames for the lookup and ten for the read. Arming
    // the failure there makes the next priority call, the restore, fail.
    device->onWrite = [respond](fake::Device& d, const std::uint8_t* bytes, std::size_t count) {
        respond(d, bytes, count);
        if (fake::CountCalls(fake::Api::WriteFile) == 20) fake::FailNext(fake::Api::SetThreadPriority);
    };
    EXPECT_EQ(oxak7::SingleRead(&request), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"8 OXAK7> DoRead() warning! error resetting priority"});
}

// Three outcomes: success, five silent attempts, and a failed raise followed by a silent attempt
// and then a good one. Each must end with the host priority in force and saved.
TEST_F(ReadServiceTest, ThePriorityIsRestoredAfterEveryOutcome) {
    for (int outcome = 0; outcome < 3; ++outcome) {
        fake::SetThreadPriorityValue(kHostPriority);
        plc = std::make_unique<testplc::ScriptedPlc>(*device);
        if (outcome == 0) ScriptGoodRead(0x0100, {1});
        if (outcome == 1)
            for (int attempt = 0; attempt < 5; ++attempt) ScriptSilentAttempt();
        if (outcome == 2) {
            fake::FailNext(fake::Api::SetThreadPriority);
            ScriptSilentAttempt();
            ScriptGoodRead(0x0100, {1});
        }
        oxak7::SingleRead(&request);
        // The last priority call is the restore to the host value, whatever came before it.
        EXPECT_EQ(fake::CallsOf(fake::Api::SetThreadPriority).back().arg, kHostPriority) << outcome;
        EXPECT_EQ(fake::ThreadPriority(), kHostPriority) << outcome;
        EXPECT_EQ(workspace.savedPriority, kHostPriority) << outcome;
    }
}

// OxaMain picks the handler from request.command.
TEST_F(ReadServiceTest, ReadsGoThroughTheCommandTable) {
    request.command = OXA_SINGLE_READ;
    ScriptGoodRead(0x0100, {0x2468});
    EXPECT_EQ(OxaMain(&request), 0);
    EXPECT_EQ(values[1], 0x2468);
}

}  // namespace
