// The modelled line: replies leave at the character rate, the master's bytes
// count as arrived no faster than that rate, and the PLC's turnaround.
#include <gtest/gtest.h>

#include <chrono>

#include "dialogue_script.h"
#include "real_time.h"

namespace simtest {
namespace {

using oxak7::sim::CharacterFrame;
using oxak7::sim::ParseCharacterFrame;
using oxak7::sim::SimOptions;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kCharMs9600_8E1 = 11.0 / 9600.0 * 1000.0;  // 1.146 ms

SimOptions Paced(double turnaroundMs = 0.0) {
  SimOptions options;
  options.baud = 9600;
  options.frame = ParseCharacterFrame("8E1");
  options.turnaroundMs = turnaroundMs;
  return options;
}

TEST(PacingTest, ReplyLeavesAtTheCharacterRate) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimulatorOnPty pty(Paced());
  auto steps = MemoryReadDialogue(0x1000, {0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF});
  steps.resize(4);
  ASSERT_TRUE(RunDialogue(*pty.master, steps).complete);
  const Bytes line =
      MemoryReadDialogue(0x1000, {0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF})[4].expect;
  ASSERT_EQ(line.size(), 29u);
  const auto start = std::chrono::steady_clock::now();
  pty.master->Send(kDleAck);
  const Bytes reply = pty.master->Receive(line.size(), 1000);
  const double ms = Ms(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reply, line);
  // The last of 29 characters cannot have arrived before 28 more followed
  // the first: about 32 ms. (Timed from the request, which the test
  // controls: a reader woken late sees the characters sooner after its
  // first, never the last one sooner after the request.)
  EXPECT_GE(ms, 0.95 * 28 * kCharMs9600_8E1);
  EXPECT_LT(ms, 1000.0);
}

TEST(PacingTest, ReceivedBytesCountAsArrivedOneCharacterApart) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimulatorOnPty pty(Paced());
  ASSERT_TRUE(RunDialogue(*pty.master, {{{0x02}, kDleAck}, {{0x04}, {0x02}}, {kDleAck, {0x16, 0x10, 0x03}}}).complete);
  // 12 bytes in one write: DLE ACK, start and end 0x1010 doubled, DLE EOT.
  const Bytes burst = Concat(Concat(kDleAck, Bytes(8, 0x10)), {0x10, 0x04});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pty.master->Exchange(burst, 3, 500), (Bytes{0x10, 0x06, 0x02}));
  // The last of 12 bytes has arrived 12 characters after the write, and the
  // reply's 3 bytes need 3 more.
  EXPECT_GE(Ms(std::chrono::steady_clock::now() - start).count(), 0.95 * 15 * kCharMs9600_8E1);
}

// Every byte of a dialogue, in either direction, takes its character time on
// the line: a master that answers at once needs at least the wire time.
TEST(PacingTest, WholeDialogueTakesItsWireTime) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimulatorOnPty pty(Paced());
  const std::vector<std::uint16_t> words(10, 0x0101);
  for (std::uint16_t i = 0; i < 10; ++i) pty.simulator->WriteWord(static_cast<std::uint16_t>(0x3000 + i), 0x0101);
  const auto steps = MemoryReadDialogue(0x3000, words);
  std::size_t lineBytes = 0;
  for (const auto& step : steps) lineBytes += step.send.size() + step.expect.size();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunDialogue(*pty.master, steps, 1000).complete);
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  const double wireMs = static_cast<double>(lineBytes) * kCharMs9600_8E1;
  const double ms = Ms(std::chrono::steady_clock::now() - start).count();
  // The master's last DLE ACK counts once the simulator has read it: up to
  // two characters before it has arrived.
  EXPECT_GE(ms, wireMs - 2.5 * kCharMs9600_8E1);
  EXPECT_LT(ms, wireMs + 200.0);
}

TEST(PacingTest, CountsItsOwnPacingError) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimulatorOnPty pty(Paced());
  const auto steps = MemoryReadDialogue(0x1000, {0x1010});
  std::size_t replyBytes = 0;
  for (const auto& step : steps) replyBytes += step.expect.size();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunDialogue(*pty.master, steps, 1000).complete);
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  const double dialogueMs = Ms(std::chrono::steady_clock::now() - start).count();
  const auto counters = pty.simulator->Counters();
  EXPECT_EQ(counters.pacedBytes, replyBytes);
  EXPECT_GE(counters.totalPacingErrorMs, 0.0);
  EXPECT_GE(counters.maxPacingErrorMs, counters.totalPacingErrorMs / static_cast<double>(replyBytes));
  // How late the bytes left depends on how busy the machine is (the rate
  // itself is checked above); no byte can have left later than the
  // dialogue lasted.
  EXPECT_LE(counters.maxPacingErrorMs, dialogueMs);
  EXPECT_LE(counters.pacedBytesLate, counters.pacedBytes);
}

TEST(PacingTest, UnpacedLineCountsNoPacing) {
  SimulatorOnPty pty;
  ASSERT_TRUE(RunDialogue(*pty.master, MemoryReadDialogue(0x1000, {0x1010})).complete);
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  EXPECT_EQ(pty.simulator->Counters().pacedBytes, 0u);
}

TEST(PacingTest, TurnaroundComesBeforeEveryReply) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimulatorOnPty pty(Paced(40.0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pty.master->Exchange({0x02}, 2, 500), kDleAck);
  EXPECT_EQ(pty.master->Exchange({0x04}, 1, 500), Bytes{0x02});
  EXPECT_GE(Ms(std::chrono::steady_clock::now() - start).count(), 2 * 35.0);
}

TEST(PacingTest, TraceShowsRealAndModelledTimes) {
  std::vector<std::string> lines;
  std::mutex mutex;
  SimOptions options = Paced(5.0);
  options.trace = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  {
    SimulatorOnPty pty(std::move(options));
    ASSERT_TRUE(RunDialogue(*pty.master, MemoryReadDialogue(0x1000, {0x1010})).complete);
    ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  }
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  for (const char* expected :
       {"ms] -> STX\n", "ms] <- DLE ACK\n", "-> function 0x04 (read memory)\n",
        "-> 0x04 payload 10 00 10 00 (line 10 10 00 10 10 00)\n", "-> DLE EOT\n", "<- DLE ACK STX\n",
        "<- 0x04 data: 1 words 0x1000..0x1000 + DLE ETX; line 00 00 00 00 00 10 10 10 10 10 03\n", "<- DC2 DLE ETX\n",
        "== 0x04 (read memory) done\n"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << "missing: " << expected << "in\n" << all;
  }
  EXPECT_NE(all.find("| model "), std::string::npos);
}

// Behind a modelled adapter every reply waits for the adapter's next tick,
// and a master that answers a reply can be answered at the next tick only:
// the seven replies of a read reach it at seven different ticks, the last
// at least six periods after the first (which itself comes after the STX).
TEST(AdapterPacingTest, EveryReplyWaitsForATickOfItsOwn) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimOptions options;
  options.adapterLatencyMs = 20;
  SimulatorOnPty pty(std::move(options));
  const auto steps = MemoryReadDialogue(0x1000, {0x1010});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunDialogue(*pty.master, steps, 1000).complete);
  EXPECT_GE(Ms(std::chrono::steady_clock::now() - start).count(), 6 * 20.0);
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  EXPECT_GT(pty.simulator->Counters().pacedBytes, 0u) << "delivery times are checked against the model";
}

TEST(CharacterFrameTest, BitsPerCharacter) {
  EXPECT_EQ(ParseCharacterFrame("8E1").BitsPerCharacter(), 11);
  EXPECT_EQ(ParseCharacterFrame("8N1").BitsPerCharacter(), 10);
  EXPECT_EQ(ParseCharacterFrame("7O2").BitsPerCharacter(), 11);
  for (const char* bad : {"9E1", "8X1", "8E3", "8E", "8E1x"}) {
    EXPECT_THROW(ParseCharacterFrame(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace simtest
