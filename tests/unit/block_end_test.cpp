// Words past the end of a data block: the block lookup reports the block's
// length (header word 5, the five header words included); a read or write
// that would reach behind the block's last word sends no memory
// transaction, logs one line and fails at once. A length field below 5
// says nothing and leaves every word reachable.
#include "service/read_service.h"
#include "service/write_service.h"
#include "service_fixture.h"

namespace {

using testplc::Bytes;

// The four service paths that must respect the block's end. A bit write reads its word before
// writing it back.
enum class Operation { kSingleRead, kBlockRead, kWordWrite, kBitWrite };

struct EndCase {
    const char* name;
    Operation operation;
    std::uint16_t start;   // the block's start address
    std::uint16_t length;  // the lookup's length field
    std::int32_t word;     // word address of the gate
    std::int32_t count;    // block reads only
    // Refused: the word named in the log line and the block's data words;
    // else the memory address that the transaction goes to.
    bool refused;
    std::int32_t named;
    std::int32_t dataWords;
    std::uint16_t memoryAddress;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// The lookup's length field counts the five header words too, so a block of 4 data words reports
// 9.
constexpr std::uint16_t Length(std::uint16_t dataWords) { return dataWords + 5; }

// An accepted case. The refusal fields stay zero because no refusal line is expected.
EndCase Allowed(const char* name, Operation operation, std::uint16_t start, std::uint16_t length, std::int32_t word,
                std::int32_t count, std::uint16_t memoryAddress) {
    return {name, operation, start, length, word, count, false, 0, 0, memoryAddress};
}

// A refused case. The memory address stays zero because no memory transaction may be sent.
EndCase Refused(const char* name, Operation operation, std::uint16_t start, std::uint16_t length, std::int32_t word,
                std::int32_t count, std::int32_t named, std::int32_t dataWords) {
    return {name, operation, start, length, word, count, true, named, dataWords, 0};
}

class BlockEnd : public ServiceTest, public ::testing::WithParamInterface<EndCase> {
  protected:
    // values[1] is set to 1 so that a refused write can be seen to leave it unchanged. Setting
    // bitNumber to 3 turns SingleWrite into a read-modify-write of that word. The final -1 is
    // reached only for an operation outside the four.
    std::int32_t Run() {
        const EndCase& c = GetParam();
        transfer.wordAddress = c.word;
        values[1] = 1;
        switch (c.operation) {
            case Operation::kSingleRead: return oxak7::SingleRead(&request);
            case Operation::kBlockRead:
                transfer.wordCount = c.count;
                transfer.values = blockValues.data();
                return oxak7::BlockRead(&request);
            case Operation::kWordWrite: return oxak7::SingleWrite(&request);
            case Operation::kBitWrite: transfer.bitNumber = 3; return oxak7::SingleWrite(&request);
        }
        return -1;
    }
    // Scripts the PLC's replies to the memory transactions an accepted case sends: one read,
    // `count` reads of 7, one write, or for a bit write a read of the word followed by the write.
    void ScriptMemoryTransactions() {
        const EndCase& c = GetParam();
        switch (c.operation) {
            case Operation::kSingleRead: plc->Answer(testplc::ReadReplies({0x1234})); break;
            case Operation::kBlockRead:
                plc->Answer(testplc::ReadReplies(std::vector<std::uint16_t>(static_cast<std::size_t>(c.count), 7)));
                break;
            case Operation::kWordWrite: plc->Answer(testplc::WriteReplies()); break;
            case Operation::kBitWrite:
                plc->Answer(testplc::ReadReplies({0x0000}));
                plc->Answer(testplc::WriteReplies());
                break;
        }
    }
    // The closing line each service logs with its return value of 2.
    static const char* ServiceLine(Operation operation) {
        return operation == Operation::kSingleRead  ? "8 OXAK7> Single Read() , ret val is 2"
               : operation == Operation::kBlockRead ? "8 OXAK7> BlockRead(), ret val is 2"
                                                    : "8 OXAK7> Single Write() , ret val is 2";
    }

    // 260 slots, more than the largest count of 255. A refused block read must leave every slot at
    // kHostSlot.
    std::vector<std::uint16_t> blockValues = std::vector<std::uint16_t>(260, kHostSlot);
};

TEST_P(BlockEnd, WordsBehindTheBlockAreNeitherReadNorWritten) {
    const EndCase& c = GetParam();
    const bool reads = c.operation == Operation::kSingleRead || c.operation == Operation::kBlockRead;
    // A lookup reply for DB 10, which the refusal line names as "DB10", with the case's start
    // address and length field.
    plc->Answer(testplc::DbAddressReplies(10, c.start, c.length));
    if (!c.refused) ScriptMemoryTransactions();

    const std::int32_t result = Run();

    if (!c.refused) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(testlog::Lines().empty()) << Log().front();
        // A refused run sends only the lookup's 10 frames. Frame 14 belongs to the memory
        // transaction, and its first two bytes carry the target address, high byte first.
        ASSERT_GT(plc->Frames().size(), 14u);
        const Bytes& payload = plc->Frames()[14];
        // The address is the start plus the word, cut to 16 bits. 0x0100 + 3 gives 0x0103, and
        // 0xFFF8 + 15 = 0x10007 becomes 0x0007.
        EXPECT_EQ(payload.at(0) << 8 | payload.at(1), c.memoryAddress);
        return;
    }
    EXPECT_EQ(result, 2);
    const std::string line = std::string("8 OXAK7> ") + (reads ? "DoRead()" : "DoWrite()") + " DB10 word " +
                             std::to_string(c.named) + " lies past the end of the block (" +
                             std::to_string(c.dataWords) + " words)";
    EXPECT_EQ(Log(), (std::vector<std::string>{line, ServiceLine(c.operation)}));
    EXPECT_EQ(plc->Frames().size(), 10u) << "the lookup's frames and no memory transaction";
    // One ClearCommError call and no further break show that a refusal is final: it does not start
    // another attempt the way a failed receive does.
    EXPECT_EQ(fake::CountCalls(fake::Api::ClearCommError), 1) << "no further attempt";
    EXPECT_EQ(fake::CountCalls(fake::Api::SetCommBreak), 0);
    EXPECT_EQ(values[1], 1) << "the value buffers are left alone";
    EXPECT_EQ(values[0], kHostSlot);
    EXPECT_EQ(blockValues, std::vector<std::uint16_t>(260, kHostSlot));
    // The priority is still raised to 15 and then restored to the host's priority on the refusal
    // path.
    EXPECT_EQ(PriorityChanges(), (std::vector<std::int64_t>{15, kHostPriority}));
}

using enum Operation;

// With Length(4) the data words are 0 to 3. Word 4 is refused, and a block from word 2 of 3 words
// is refused naming word 4, the first word past the end. A block of 0 words at word 4 passes.
// Length(0) is 5 and leaves no data word at all. Length fields 0 and 4 are below 5, so word 300
// passes and goes to 0x0100 + 300 = 0x022C. In the wrapped block at 0xFFF8, word 8 with 9 words
// reaches word 16 of 16.
INSTANTIATE_TEST_SUITE_P(
    Edges, BlockEnd,
    ::testing::Values(Allowed("ReadLastWord", kSingleRead, 0x0100, Length(4), 3, 1, 0x0103),
                      Refused("ReadFirstWordPast", kSingleRead, 0x0100, Length(4), 4, 1, 4, 4),
                      Refused("ReadFarPast", kSingleRead, 0x0100, Length(4), 200, 1, 200, 4),
                      Allowed("BlockToTheLastWord", kBlockRead, 0x0100, Length(4), 1, 3, 0x0101),
                      Refused("BlockCrossingTheEnd", kBlockRead, 0x0100, Length(4), 2, 3, 4, 4),
                      Allowed("BlockOfNoWordsAtTheEnd", kBlockRead, 0x0100, Length(4), 4, 0, 0x0104),
                      Allowed("WholeLargestBlock", kBlockRead, 0x0100, Length(255), 0, 255, 0x0100),
                      Allowed("WrappedBlockLastWord", kSingleRead, 0xFFF8, Length(16), 15, 1, 0x0007),
                      Refused("WrappedBlockFirstWordPast", kSingleRead, 0xFFF8, Length(16), 16, 1, 16, 16),
                      Allowed("WrappedBlockReadAcrossTheWrap", kBlockRead, 0xFFF8, Length(16), 6, 10, 0xFFFE),
                      Refused("WrappedBlockReadPastItsEnd", kBlockRead, 0xFFF8, Length(16), 8, 9, 16, 16),
                      Refused("HeaderOnlyBlock", kSingleRead, 0x0100, Length(0), 0, 1, 0, 0),
                      Allowed("LengthFieldZero", kSingleRead, 0x0100, 0, 300, 1, 0x022C),
                      Allowed("LengthFieldFour", kBlockRead, 0x0100, 4, 10, 5, 0x010A),
                      Allowed("WriteLastWord", kWordWrite, 0x0100, Length(4), 3, 1, 0x0103),
                      Refused("WriteFirstWordPast", kWordWrite, 0x0100, Length(4), 4, 1, 4, 4),
                      Allowed("WriteWrappedBlockLastWord", kWordWrite, 0xFFF8, Length(16), 15, 1, 0x0007),
                      Refused("WriteWrappedBlockFirstWordPast", kWordWrite, 0xFFF8, Length(16), 16, 1, 16, 16),
                      Allowed("WriteLengthFieldZero", kWordWrite, 0x0100, 0, 100, 1, 0x0164),
                      Allowed("BitWriteLastWord", kBitWrite, 0x0100, Length(4), 3, 1, 0x0103),
                      Refused("BitWriteFirstWordPast", kBitWrite, 0x0100, Length(4), 4, 1, 4, 4)),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The refusal comes after the lookup that reported the length: failed
// attempts before it count as usual.
TEST_F(ServiceTest, ARefusalAfterFailedAttemptsEndsTheReadWithItsRetries) {
    // Each silent attempt ends in one Receive() error line, numbered r=1 and r=2, before the third
    // lookup gets its reply.
    ScriptSilentAttempt();
    ScriptSilentAttempt();
    plc->Answer(testplc::DbAddressReplies(10, 0x0100, Length(4)));
    // Word 4 is the first word past a block of 4 data words.
    transfer.wordAddress = 4;
    EXPECT_EQ(oxak7::SingleRead(&request), 2);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "8 OXAK7> ReadDBAddr() Receive() error #1 (r=1)", "8 OXAK7> ReadDBAddr() Receive() error #1 (r=2)",
                  "8 OXAK7> DoRead() DB10 word 4 lies past the end of the block (4 words)",
                  "8 OXAK7> DoRead(), # of retries : 2", "8 OXAK7> Single Read() , ret val is 2"}));
    EXPECT_EQ(fake::CountCalls(fake::Api::SetCommBreak), 1) << "the third attempt's break came before the lookup";
    // The refused read leaves the transfer's word count at 1.
    EXPECT_EQ(transfer.wordCount, 1);
}

}  // namespace
