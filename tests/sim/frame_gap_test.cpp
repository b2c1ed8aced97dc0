// The gaps before the master's frames on a paced line: a master that pauses
// a known time before each frame (counted from when the line fell quiet)
// finds each pause in the simulator's gap log, and frames written without a
// pause, while the previous bytes are still on the line, count as one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialogue_script.h"
#include "real_time.h"

namespace simtest {
namespace {

using oxak7::sim::MasterFrameGap;
using oxak7::sim::SimOptions;
using Clock = std::chrono::steady_clock;

constexpr double kCharMs = 11.0 / 9600.0 * 1000.0;
constexpr int kJoined = -1;  // written at once behind the previous frame

// Pauses of tens of milliseconds: a busy machine that wakes the simulator's
// thread late shortens the gap it sees by as much, and half the pause must
// still tell a pause from frames written at once.
struct Frame {
  Bytes send;
  int pauseMs;  // silence on the line before the frame, or kJoined
  Bytes expect;
};

struct GapCase {
  const char* name;
  std::vector<Frame> frames;
};

// A read of 0x1006, whose request payload begins with a DLE (10 10 06 10 10 06 on the line).
const std::vector<Step> kRead = MemoryReadDialogue(0x1006, {0x1234});
const Bytes kPayload{0x10, 0x10, 0x06, 0x10, 0x10, 0x06};
const Bytes kDleEot{0x10, 0x04};

const GapCase kCases[] = {
    {"EveryFrameOnItsOwn",
     {{{0x02}, 0, kRead[0].expect},
      {{0x04}, 48, kRead[1].expect},
      {kDleAck, 24, kRead[2].expect},
      {kDleAck, 36, {}},
      {kPayload, 60, {}},
      {kDleEot, 28, kRead[3].expect},
      {kDleAck, 44, kRead[4].expect},
      {kDleAck, 20, kRead[5].expect},
      {kDleAck, 32, kRead[6].expect},
      {kDleAck, 52, {}}}},
    {"RequestInOneWrite",
     {{{0x02}, 0, kRead[0].expect},
      {{0x04}, 40, kRead[1].expect},
      {kDleAck, 40, kRead[2].expect},
      {Concat(Concat(kDleAck, kPayload), kDleEot), 40, kRead[3].expect},
      {kDleAck, 40, kRead[4].expect},
      {kDleAck, 40, kRead[5].expect},
      {kDleAck, 40, kRead[6].expect},
      {kDleAck, 40, {}}}},
    {"WritesThatFollowOnTheLineJoin",
     {{{0x02}, 0, kRead[0].expect},
      {{0x04}, 40, kRead[1].expect},
      {kDleAck, 40, kRead[2].expect},
      {kDleAck, 80, {}},
      {kPayload, kJoined, {}},
      {kDleEot, kJoined, kRead[3].expect},
      {kDleAck, 40, kRead[4].expect},
      {kDleAck, 40, kRead[5].expect},
      {kDleAck, 40, kRead[6].expect},
      {kDleAck, 40, {}}}},
};

class FrameGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(FrameGapTest, GapLogHoldsEachPause) {
  OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR();
  SimOptions options;
  options.baud = 9600;
  options.frame = oxak7::sim::ParseCharacterFrame("8E1");
  // The simulator times a frame when its thread reads it: a thread that a
  // busy machine wakes late for one frame shortens the gap before the next.
  // Under SCHED_FIFO (where the process may: root) it is woken at once.
  options.realtime = true;
  SimulatorOnPty pty(std::move(options));

  // When the line falls quiet: the end of the last reply as received, or the
  // master's own last byte on the wire.
  Clock::time_point lineFree = Clock::now();
  std::vector<int> expectedPauses;
  for (const Frame& frame : GetParam().frames) {
    if (frame.pauseMs != kJoined) {
      std::this_thread::sleep_until(lineFree + std::chrono::milliseconds(frame.pauseMs));
      expectedPauses.push_back(frame.pauseMs);
    }
    const auto written = Clock::now();
    pty.master->Send(frame.send);
    const auto wire = std::chrono::duration<double, std::milli>(kCharMs * static_cast<double>(frame.send.size()));
    lineFree = std::max(lineFree, written) + std::chrono::duration_cast<Clock::duration>(wire);
    if (!frame.expect.empty()) {
      ASSERT_EQ(pty.master->Receive(frame.expect.size(), 1000), frame.expect);
      lineFree = Clock::now();
    }
  }
  ASSERT_TRUE(pty.simulator->WaitForCompleted(1, 1000));

  const std::vector<MasterFrameGap> log = pty.simulator->MasterFrameGapLog();
  ASSERT_EQ(log.size(), expectedPauses.size());
  EXPECT_TRUE(log[0].opensDialogue);
  const auto counters = pty.simulator->Counters();
  EXPECT_EQ(counters.masterFrameGaps, expectedPauses.size() - 1);
  double least = 1e9, most = -1e9;
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_FALSE(log[i].opensDialogue) << i;
    // Late wake-ups lengthen a pause; the simulator reading the previous
    // frame late (a busy machine, the sanitizers' slower code) shortens it
    // by a few milliseconds. Frames written without a pause would show well
    // under a millisecond: half the pause tells the two apart. From above, a
    // pause is bounded only by the master's 1000 ms wait for a reply, after
    // which the dialogue would have failed.
    EXPECT_GE(log[i].ms, 0.5 * expectedPauses[i]) << "frame " << i;
    EXPECT_LT(log[i].ms, 1000.0) << "frame " << i;
    least = std::min(least, log[i].ms);
    most = std::max(most, log[i].ms);
  }
  EXPECT_DOUBLE_EQ(counters.minMasterFrameGapMs, least);
  EXPECT_DOUBLE_EQ(counters.maxMasterFrameGapMs, most);

  pty.simulator->ResetCounters();
  EXPECT_TRUE(pty.simulator->MasterFrameGapLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Paced, FrameGapTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace simtest
