// The three functions served byte for byte to a scripted master, and the
// PLC's recovery after input it does not expect.
#include <gtest/gtest.h>

#include <pty.h>

#include <thread>

#include "dialogue_script.h"

namespace simtest {
namespace {

using oxak7::sim::PlcSimulator;
using oxak7::sim::SimOptions;

// Its simulator's thread runs under SCHED_FIFO where the process may (root):
// it times the master's frames when it reads them, and a thread that a busy
// machine wakes late for one frame would shorten the pause before the next.
oxak7::sim::SimOptions Prompt() {
  oxak7::sim::SimOptions options;
  options.realtime = true;
  return options;
}

class DialogueTest : public ::testing::Test {
 protected:
  void ExpectComplete(const std::vector<Step>& steps, std::uint64_t completedBefore = 0) {
    const Outcome outcome = RunDialogue(*pty.master, steps);
    EXPECT_TRUE(outcome.complete) << "reply " << outcome.matched + 1 << " deviated: got " << outcome.deviating.size()
                                  << " bytes";
    EXPECT_TRUE(pty.simulator->WaitForCompleted(completedBefore + 1, 1000));
  }
  SimulatorOnPty pty{Prompt()};
};

struct BlockCase {
  const char* name;
  std::uint8_t block;
  Bytes dataPart;  // before doubling
};

class BlockAddressTest : public DialogueTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockAddressTest, RepliesWithStartAddressAndHeader) {
  ExpectComplete(BlockAddressDialogue(GetParam().block, GetParam().dataPart));
  EXPECT_EQ(pty.simulator->Counters().blockLookups, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultImage, BlockAddressTest,
    ::testing::Values(
        // Address 0x1000 travels as 10 10 00; header length 256 + 5 words.
        BlockCase{"DB10", 10, {0x00, 0x10, 0x00, 0x70, 0x70, 0x41, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}},
        // Block number, address and header length all carry a DLE.
        BlockCase{"DB16", 16, {0x00, 0x20, 0x10, 0x70, 0x70, 0x41, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
        BlockCase{"DB20_near_top", 20, {0x00, 0xFF, 0xF8, 0x70, 0x70, 0x41, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15}},
        // A block that does not exist: thirteen zero bytes, no header.
        BlockCase{"unknown_DB99", 99, Bytes(13, 0x00)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogueTest, UnknownBlockIsCounted) {
  ExpectComplete(BlockAddressDialogue(99, Bytes(13, 0x00)));
  EXPECT_EQ(pty.simulator->Counters().unknownBlocks, 1u);
}

TEST_F(DialogueTest, MemoryReadOfDleRichWords) {
  // The raw data part carries 10 10 for every data byte 0x10.
  const std::vector<std::uint16_t> words{0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF};
  const auto steps = MemoryReadDialogue(0x1000, words);
  const Bytes expectedLine{0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03, 0x03, 0x10, 0x10,
                           0x10, 0x10, 0x00, 0x00, 0x01, 0x00, 0x10, 0x10, 0x12, 0x34, 0xFF, 0xFF, 0x10, 0x03};
  ASSERT_EQ(steps[4].expect, expectedLine);
  ExpectComplete(steps);
  EXPECT_EQ(pty.simulator->Counters().memoryReads, 1u);
}

TEST_F(DialogueTest, MemoryReadOf255Words) {
  std::vector<std::uint16_t> words;
  for (std::uint16_t i = 0; i < 255; ++i) words.push_back(static_cast<std::uint16_t>(0x0F00 + i * 0x0101));
  for (std::uint16_t i = 0; i < 255; ++i) pty.simulator->WriteWord(static_cast<std::uint16_t>(0x4000 + i), words[i]);
  ExpectComplete(MemoryReadDialogue(0x4000, words));
}

TEST_F(DialogueTest, MemoryReadWrapsAtTopOfMemory) {
  // DB20 starts at 0xFFF8: its words 6 to 9 lie at 0xFFFE, 0xFFFF, 0x0000, 0x0001.
  ExpectComplete(MemoryReadDialogue(0xFFFE, {0x2006, 0x2007, 0x2008, 0x2009}));
}

TEST_F(DialogueTest, MemoryWriteChangesMemory) {
  const auto steps = MemoryWriteDialogue(0x1010, 0x0010);
  // Payload 10 10 00 10 goes out as 10 10 10 10 00 10 10 behind DLE ACK, then DLE EOT.
  EXPECT_EQ(steps[3].send, (Bytes{0x10, 0x06, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x10, 0x10, 0x04}));
  ExpectComplete(steps);
  EXPECT_EQ(pty.simulator->ReadWord(0x1010), 0x0010);
  EXPECT_EQ(pty.simulator->ReadBlockWord(10, 0x10), 0x0010);
  const auto counters = pty.simulator->Counters();
  EXPECT_EQ(counters.writesCommitted, 1u);
  EXPECT_EQ(counters.memoryWrites, 1u);
  // The written word reads back over the line.
  ExpectComplete(MemoryReadDialogue(0x1010, {0x0010}), 1);
}

TEST_F(DialogueTest, MeasuresTheMastersPauseBetweenFrames) {
  // Each frame of the master on its own, 30 ms after the PLC's last byte.
  const auto steps = MemoryReadDialogue(0x0100, {0x0000});
  const std::vector<std::pair<Bytes, Bytes>> frames{{{0x02}, steps[0].expect},      {{0x04}, steps[1].expect},
                                                    {kDleAck, steps[2].expect},     {kDleAck, {}},
                                                    {{0x01, 0x00, 0x01, 0x00}, {}}, {{0x10, 0x04}, steps[3].expect},
                                                    {kDleAck, steps[4].expect},     {kDleAck, steps[5].expect},
                                                    {kDleAck, steps[6].expect},     {kDleAck, {}}};
  for (const auto& [send, expect] : frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.master->Send(send);
    if (!expect.empty()) {
      ASSERT_EQ(pty.master->Receive(expect.size()), expect);
    }
  }
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  const auto counters = pty.simulator->Counters();
  EXPECT_EQ(counters.masterFrameGaps, 9u);  // every frame behind the STX
  // A late read of the previous frame (a busy machine, the sanitizers)
  // shortens a pause by a few ms; frames without a pause would show well
  // under one: half the pause tells the two apart.
  EXPECT_GE(counters.minMasterFrameGapMs, 15.0);
  EXPECT_LT(counters.maxMasterFrameGapMs, 500.0);
}

// After input it does not expect, the PLC says nothing more and starts over
// at the next STX.
struct RecoveryCase {
  const char* name;
  Bytes before;  // the master's bytes up to the disturbance
  Bytes disturbance;
  std::uint64_t dropped;
  bool stxRestarts;  // the disturbance itself is an STX that begins a new dialogue
};

class RecoveryTest : public DialogueTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, DropsTheDialogueAndServesTheNextOne) {
  const auto& c = GetParam();
  pty.master->Send(c.before);
  pty.master->Drain(60);
  pty.master->Send(c.disturbance);
  const Bytes after = pty.master->Drain(80);
  EXPECT_EQ(after, c.stxRestarts ? kDleAck : Bytes{});
  EXPECT_EQ(pty.simulator->Counters().dialoguesDropped, c.dropped);
  auto steps = MemoryReadDialogue(0x1000, {0x1010});
  if (c.stxRestarts) steps.erase(steps.begin());
  ExpectComplete(steps);
}

INSTANTIATE_TEST_SUITE_P(
    UnexpectedInput, RecoveryTest,
    ::testing::Values(RecoveryCase{"nak_for_dle_ack", {0x02, 0x04}, {0x10, 0x15}, 1, false},
                      RecoveryCase{"unknown_function", {0x02}, {0x05}, 1, false},
                      RecoveryCase{"lone_dle_in_payload", {0x02, 0x04, 0x10, 0x06, 0x16}, {0x10, 0x05}, 1, false},
                      RecoveryCase{"short_payload", {0x02, 0x04, 0x10, 0x06, 0x10, 0x06, 0x01}, {0x10, 0x04}, 1, false},
                      RecoveryCase{"stx_mid_dialogue", {0x02, 0x04, 0x10, 0x06}, {0x02}, 1, true},
                      RecoveryCase{"garbage_while_idle", {}, {0x00, 0xFF, 0x10, 0x06}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogueTest, GarbageBeforeStxIsDrainedAndCounted) {
  pty.master->Send({0x00, 0xFF, 0x15});
  ExpectComplete(BlockAddressDialogue(10, {0x00, 0x10, 0x00, 0x70, 0x70, 0x41, 0x0A, 0, 0, 0, 0, 0x01, 0x05}));
  EXPECT_EQ(pty.simulator->Counters().garbageBytes, 3u);
}

TEST(DialogueTimeoutTest, SilentMasterLosesTheDialogue) {
  SimOptions options;
  options.dialogueTimeoutMs = 50;
  SimulatorOnPty pty(std::move(options));
  ASSERT_EQ(pty.master->Exchange({0x02}, 2), kDleAck);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // The function code now arrives outside any dialogue and is drained.
  pty.master->Send({0x04});
  EXPECT_EQ(pty.master->Drain(80), Bytes{});
  EXPECT_EQ(pty.simulator->Counters().dialoguesDropped, 1u);
  EXPECT_TRUE(RunDialogue(*pty.master, MemoryReadDialogue(0x1000, {0x1010})).complete);
}

TEST(DeviceTest, ServesAGivenDevice) {
  // The slave side of a pseudo-terminal stands in for a serial device; the
  // test is the line's other end.
  int masterFd = -1;
  int slaveFd = -1;
  ASSERT_EQ(openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr), 0);
  char name[64] = {};
  ASSERT_EQ(ttyname_r(slaveFd, name, sizeof name), 0);
  auto simulator = PlcSimulator::StartOnDevice({}, name);
  close(slaveFd);
  ScriptedMaster master(masterFd);
  EXPECT_TRUE(RunDialogue(master, MemoryReadDialogue(0x1000, {0x1010, 0x1003})).complete);
  EXPECT_TRUE(simulator->WaitForCompleted(1, 1000));
}

TEST(ReopenTest, MasterClosingAndReopeningThePortDoesNotStopTheSimulator) {
  SimulatorOnPty pty;
  for (std::uint64_t round = 1; round <= 3; ++round) {
    pty.master.reset();  // the driver closes its port between runs
    pty.master = std::make_unique<ScriptedMaster>(pty.simulator->DevicePath());
    EXPECT_TRUE(RunDialogue(*pty.master, MemoryReadDialogue(0x1000, {0x1010})).complete) << "round " << round;
    ASSERT_TRUE(pty.simulator->WaitForCompleted(round, 1000));
  }
}

TEST(LinkTest, SymlinkNamesTheSlaveAndGoesAwayOnStop) {
  const std::string link = "./plc_sim_test_link";
  auto simulator = PlcSimulator::StartOnPty({}, link);
  EXPECT_EQ(simulator->DevicePath(), link);
  EXPECT_EQ(simulator->SlavePath().rfind("/dev/pts/", 0), 0u);
  {
    ScriptedMaster master(link);
    EXPECT_EQ(master.Exchange({0x02}, 2), kDleAck);
  }
  simulator->Stop();
  EXPECT_NE(access(link.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace simtest
