// Reads and writes of words and bits through the loaded library, checked
// against the simulated PLC's memory: DLE-rich values, a block number and
// addresses that travel with doubled DLEs, a data block that wraps at the top
// of memory, and a paced 9600 baud line.
#include <gtest/gtest.h>

#include <cstring>

#include "one_station_fixture.h"

namespace e2e {
namespace {

using oxak7::sim::SimOptions;

// The handle number varies from run to run, so rfind(prefix, 0) == 0 checks only that each line
// starts with the prefix.
TEST_F(E2eTest, ColdStartOpensThePortOnceAndLogsItsHandle) {
  auto sim = StartSimulator(0);
  Station first(1);
  ASSERT_EQ(first.ColdStart(PortName(0), kReadTimeout), OXA_DONE);
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 2u) << Log().Dump();
  EXPECT_EQ(lines[0].level, 8);
  EXPECT_EQ(lines[0].text.rfind("OXAK7> OpenCom() exited OK, file handle ", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[1].level, 8);
  EXPECT_EQ(lines[1].text.rfind("OXAK7> ColdStart() port ./plc0 opened, file handle ", 0), 0u) << lines[1].text;

  // The port is taken for exclusive use: a second station cannot open it.
  Log().Clear();
  Station second(2);
  // The port is still held by the first station, so the open fails. ColdStart answers OXA_NOT_DONE
  // and logs the level-32 open error, then its own level-8 line.
  EXPECT_EQ(second.ColdStart(PortName(0), kReadTimeout), OXA_NOT_DONE);
  ASSERT_EQ(Log().Lines().size(), 2u) << Log().Dump();
  EXPECT_EQ(Log().Lines()[0].level, 32);
  EXPECT_EQ(Log().Lines()[0].text, "OXAK7> OpenCom() exited with error");
  EXPECT_EQ(Log().Lines()[1].level, 8);
  EXPECT_EQ(Log().Lines()[1].text, "OXAK7> ColdStart() unable to open ./plc0 port");
}

TEST_F(E2eTest, ColdStartOfAMissingDeviceFails) {
  Station station(1);
  EXPECT_EQ(station.ColdStart("./nothing", 10), OXA_NOT_DONE);
  EXPECT_EQ(Log().CountLines("OXAK7> OpenCom() exited with error", 32), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ColdStart() unable to open ./nothing port", 8), 1) << Log().Dump();
}

// A bit of -1 reads the whole word; 0 to 15 reads that single bit.
struct SingleReadCase {
  const char* name;
  int db;
  int word;
  int bit;
  std::uint16_t expected;
};

class SingleReadTest : public OneStationTest, public ::testing::WithParamInterface<SingleReadCase> {};

TEST_P(SingleReadTest, DeliversTheWordOrBitInSlotOne) {
  const auto& c = GetParam();
  const std::uint16_t word = sim->ReadBlockWord(static_cast<std::uint8_t>(c.db), c.word);
  // For bit4_of_1234, word 6 holds 0x1234: 0x1234 >> 4 is 0x123, and & 1 gives 1.
  const std::uint16_t fromMemory = c.bit < 0 ? word : static_cast<std::uint16_t>((word >> c.bit) & 1);
  ASSERT_EQ(fromMemory, c.expected) << "the built-in image changed";

  std::uint16_t values[2] = {0xA5A5, 0x5A5A};
  // The word count 77 is meant to be overwritten: a single read must set it to 1.
  GateTransfer transfer = MakeTransfer(c.db, c.word, c.bit, values, 77);
  ASSERT_EQ(station->Call(OXA_SINGLE_READ, &transfer), OXA_DONE) << Log().Dump();
  EXPECT_EQ(values[1], c.expected);
  EXPECT_EQ(values[0], 0xA5A5) << "slot 0 belongs to the host";
  EXPECT_EQ(transfer.wordCount, 1);
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
  // The counters are read only after the simulator has completed both transactions, the block
  // lookup and the memory read. Otherwise the last one could still be in progress.
  ASSERT_TRUE(sim->WaitForCompleted(2, 1000)) << "the PLC saw the last acknowledgement";
  const auto counters = sim->Counters();
  EXPECT_EQ(counters.blockLookups, 1u);
  EXPECT_EQ(counters.memoryReads, 1u);
  EXPECT_EQ(counters.dialoguesDropped, 0u);
}

// DB20 begins at 0xFFF8, so word 8 wraps to 0x0000; word 10 gives 0xFFF8 + 10 = 0x10002, which
// keeps 0x0002 in 16 bits. DB16's block number travels with a doubled DLE.
INSTANTIATE_TEST_SUITE_P(
    BuiltInImage, SingleReadTest,
    ::testing::Values(SingleReadCase{"dle_dle", 10, 0, -1, 0x1010}, SingleReadCase{"dle_etx", 10, 1, -1, 0x1003},
                      SingleReadCase{"etx_dle", 10, 2, -1, 0x0310}, SingleReadCase{"dle_nul", 10, 3, -1, 0x1000},
                      SingleReadCase{"low_dle", 10, 5, -1, 0x0010}, SingleReadCase{"all_ones", 10, 7, -1, 0xFFFF},
                      SingleReadCase{"word_200", 10, 200, -1, 0x10C8}, SingleReadCase{"bit4_of_1234", 10, 6, 4, 1},
                      SingleReadCase{"bit0_of_1234", 10, 6, 0, 0}, SingleReadCase{"bit2_of_1234", 10, 6, 2, 1},
                      SingleReadCase{"bit3_of_1234", 10, 6, 3, 0}, SingleReadCase{"bit12_of_1234", 10, 6, 12, 1},
                      SingleReadCase{"bit15_of_ffff", 10, 7, 15, 1},
                      SingleReadCase{"block_number_dle", 16, 0, -1, 0x0002},
                      SingleReadCase{"block_at_fff8", 20, 0, -1, 0x2000},
                      SingleReadCase{"last_word_below_wrap", 20, 7, -1, 0x2007},
                      SingleReadCase{"wrapped_to_0002", 20, 10, -1, 0x200A}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneStationTest, BlockReadOfThreeDleWordsFillsThreeSlots) {
  std::vector<std::uint16_t> words(4, 0xAAAA);
  // A block read fills from slot 0, unlike a single read's slot 1. The fourth slot keeping 0xAAAA
  // shows that nothing beyond wordCount is written.
  GateTransfer transfer = MakeTransfer(10, 3, -1, words.data(), 3);
  ASSERT_EQ(station->Call(OXA_BLOCK_READ, &transfer), OXA_DONE) << Log().Dump();
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0x1000, 0x0001, 0x0010, 0xAAAA}));
  EXPECT_EQ(transfer.wordCount, 3);
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
}

TEST_F(OneStationTest, BlockReadOf255WordsMatchesTheMemory) {
  std::vector<std::uint16_t> words(255, 0);
  ASSERT_EQ(station->ReadBlock(10, 1, words), OXA_DONE) << Log().Dump();
  // The reference is read straight from simulator memory at the block's address, so the image's
  // contents need not be listed.
  EXPECT_EQ(words, sim->ReadWords(Address(10, 1), 255));
  EXPECT_EQ(words.front(), 0x1003);
  EXPECT_EQ(words.back(), 0x10FF);
}

TEST_F(OneStationTest, BlockReadAcrossTheTopOfMemoryWraps) {
  std::vector<std::uint16_t> words(8, 0);
  // Words 4 to 11 of DB20 occupy 0xFFFC to 0xFFFF and then 0x0000 to 0x0003.
  ASSERT_EQ(station->ReadBlock(20, 4, words), OXA_DONE) << Log().Dump();
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B}));
  EXPECT_EQ(sim->ReadWord(0x0003), 0x200B);
}

// before is planted in the word first, slot1 is the value sent, and after is the word expected in
// the PLC.
struct WriteCase {
  const char* name;
  int db;
  int word;
  int bit;
  std::uint16_t before;
  std::uint16_t slot1;
  std::uint16_t after;
};

class SingleWriteTest : public OneStationTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SingleWriteTest, ChangesExactlyThatWordInThePlc) {
  const auto& c = GetParam();
  const auto db = static_cast<std::uint8_t>(c.db);
  const std::uint16_t address = Address(db, c.word);
  // The uint16 casts make the neighbours wrap as PLC addresses do: for DB20 word 9 at 0x0001,
  // below is 0x0000.
  const auto below = static_cast<std::uint16_t>(address - 1);
  const auto above = static_cast<std::uint16_t>(address + 1);
  sim->WriteWord(below, 0x1111);
  sim->WriteWord(above, 0x2222);
  sim->WriteBlockWord(db, c.word, c.before);

  ASSERT_EQ(station->WriteSingle(c.db, c.word, c.bit, c.slot1), OXA_DONE) << Log().Dump();
  EXPECT_EQ(sim->ReadWord(address), c.after);
  EXPECT_EQ(sim->ReadWord(below), 0x1111);
  EXPECT_EQ(sim->ReadWord(above), 0x2222);
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
  const auto counters = sim->Counters();
  EXPECT_EQ(counters.writesCommitted, 1u);
  // A bit write reads the word, changes the bit and writes the whole word back. A word write sends
  // the value directly.
  EXPECT_EQ(counters.memoryReads, c.bit < 0 ? 0u : 1u) << "only a bit write reads the word first";

  std::uint16_t readBack = 0;
  ASSERT_EQ(station->ReadSingle(c.db, c.word, -1, readBack), OXA_DONE) << Log().Dump();
  EXPECT_EQ(readBack, c.after);
}

// A non-zero slot value sets the bit and zero clears it. set_bit0 gives 0x00F0 | 1 = 0x00F1,
// clear_bit15 gives 0x8001 & ~0x8000 = 0x0001, and set_bit4_to_dle gives 0x1000 | 0x0010 = 0x1010.
INSTANTIATE_TEST_SUITE_P(Words, SingleWriteTest,
                         ::testing::Values(WriteCase{"word_dle_dle", 1, 5, -1, 0x0000, 0x1010, 0x1010},
                                           WriteCase{"word_dle_etx", 1, 6, -1, 0xFFFF, 0x1003, 0x1003},
                                           WriteCase{"address_with_dle", 1, 16, -1, 0x0000, 0x0310, 0x0310},
                                           WriteCase{"set_bit0", 1, 7, 0, 0x00F0, 5, 0x00F1},
                                           WriteCase{"clear_bit15", 1, 8, 15, 0x8001, 0, 0x0001},
                                           WriteCase{"set_bit_already_set", 1, 9, 4, 0x0010, 1, 0x0010},
                                           WriteCase{"set_bit4_to_dle", 1, 10, 4, 0x1000, 1, 0x1010},
                                           WriteCase{"wrapped_to_0001", 20, 9, -1, 0x2009, 0xBEEF, 0xBEEF},
                                           WriteCase{"bit_in_wrapped_word", 20, 12, 3, 0x200C, 1, 0x200C | 0x0008}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulator's block lookup reports each block's length with its five
// header words (DB16: 11 words, a length field of 0x0010 that travels with
// its DLE doubled): the block's last word is reachable, nothing behind it.
TEST_F(OneStationTest, WordsBehindADataBlockAreNeitherReadNorWritten) {
  // DB16's words are 0 to 10, so word 11 is the first word past the block.
  const std::uint16_t behind = Address(16, 11);
  sim->WriteWord(behind, 0x5A5A);
  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(16, 10, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, sim->ReadBlockWord(16, 10));
  EXPECT_EQ(station->ReadSingle(16, 11, -1, value), OXA_FAILED);
  std::vector<std::uint16_t> words(4, 0);
  // Words 8 to 11: the last one is past the end, so the whole read fails and logs word 11. That is
  // the second DoRead line counted below.
  EXPECT_EQ(station->ReadBlock(16, 8, words), OXA_FAILED);
  EXPECT_EQ(station->WriteSingle(16, 11, -1, 0x1234), OXA_FAILED);
  EXPECT_EQ(sim->ReadWord(behind), 0x5A5A);
  EXPECT_EQ(Log().CountLines("OXAK7> DoRead() DB16 word 11 lies past the end of the block (11 words)", 8), 2)
      << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> DoWrite() DB16 word 11 lies past the end of the block (11 words)", 8), 1)
      << Log().Dump();
  // A request past the block's end fails without any retry.
  EXPECT_EQ(Log().CountContaining("(r=2)"), 0) << "one attempt each" << Log().Dump();
  const auto counters = sim->Counters();
  // The past-end requests fail before any memory transfer; only the read of word 10 reaches
  // memory.
  EXPECT_EQ(counters.memoryReads, 1u) << "only the read of the last word";
  EXPECT_EQ(counters.writesCommitted, 0u);
}

TEST_F(OneStationTest, WrappedWriteLandsAtTheBottomOfMemory) {
  ASSERT_EQ(station->WriteSingle(20, 10, -1, 0x4321), OXA_DONE) << Log().Dump();
  // Word 10 of DB20 is 0xFFF8 + 10, which wraps to 0x0002.
  EXPECT_EQ(sim->ReadWord(0x0002), 0x4321);
  // 0xFFFA holds word 2 of DB20, which keeps its value 0x2002.
  EXPECT_EQ(sim->ReadWord(0xFFFA), 0x2002) << "the unwrapped address stays as it was";
}

// At 9600 baud with 11-bit characters each byte takes 1.146 ms; the reply of
// 255 DLE-rich words is about 770 bytes on the line, so it needs a read
// time-out above its 0.9 s, while short replies fit within 100 ms.
TEST_F(OneStationTest, PacedLineAt9600Baud8E1) {
  SimOptions options;
  options.baud = 9600;
  options.frame = oxak7::sim::ParseCharacterFrame("8E1");
  // The first phase adds a 2 ms turnaround and checks only short transfers, which fit the default
  // read time-out.
  options.turnaroundMs = 2.0;
  Start(std::move(options));

  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);
  std::vector<std::uint16_t> three(3, 0);
  ASSERT_EQ(station->ReadBlock(10, 0, three), OXA_DONE) << Log().Dump();
  EXPECT_EQ(three, (std::vector<std::uint16_t>{0x1010, 0x1003, 0x0310}));
  ASSERT_EQ(station->WriteSingle(1, 3, -1, 0x1003), OXA_DONE) << Log().Dump();
  EXPECT_EQ(sim->ReadBlockWord(1, 3), 0x1003);

  Start(
      [] {
        SimOptions paced;
        paced.baud = 9600;
        paced.frame = oxak7::sim::ParseCharacterFrame("8E1");
        return paced;
      }(),
      200);
  std::vector<std::uint16_t> words(255, 0);
  const double ms = MillisecondsOf([&] { ASSERT_EQ(station->ReadBlock(10, 1, words), OXA_DONE) << Log().Dump(); });
  EXPECT_EQ(words, sim->ReadWords(Address(10, 1), 255));
  // About 770 bytes at 1.146 ms each take roughly 882 ms on the line, so 800 ms is a safe lower
  // bound.
  EXPECT_GE(ms, 800.0) << "the reply cannot arrive faster than the line carries it";
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
}

}  // namespace
}  // namespace e2e
