// Animated words in a running simulator: what a master reads over the
// pseudo-terminal as the steps go by, what becomes of a word it writes, and
// memory holding still once the simulator has stopped. Real time runs here:
// the bounds below follow from the instants the test itself measures.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "dialogue_script.h"

namespace simtest {
namespace {

using namespace oxak7::sim;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kDb10Word20 = 0x1014;  // DB10 lies at 0x1000 in the built-in image
constexpr std::uint16_t kDb10Word21 = 0x1015;

SimOptions Animated(const std::vector<const char*>& texts) {
  SimOptions options;
  for (const char* text : texts) options.animations.push_back(ParseWordAnimation(text));
  return options;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(AnimationServedTest, WithoutAnimationsTheBuiltInImageStaysAsItIs) {
  SimulatorOnPty pty;
  const auto words = ReadMemoryOnLine(*pty.master, 0x1000, 32);
  ASSERT_TRUE(words.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadMemoryOnLine(*pty.master, 0x1000, 32), words);
  pty.simulator->Stop();
  EXPECT_EQ(pty.simulator->Image().words, DefaultImage().words);
}

TEST(AnimationServedTest, ReadsOverTheLineSeeTheCounterMove) {
  SimulatorOnPty pty(Animated({"DB10.DW20=counter:1:20ms"}));
  const auto before = Clock::now();
  const auto first = ReadMemoryOnLine(*pty.master, kDb10Word20, 1);
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto second = ReadMemoryOnLine(*pty.master, kDb10Word20, 1);
  const double spanMs = MsSince(before);
  ASSERT_TRUE(second.has_value());
  // The two reads took their words at least 150 ms apart, at most spanMs.
  const int counted = (*second)[0] - (*first)[0];
  EXPECT_GE(counted, 150 / 20) << "a step every 20 ms";
  EXPECT_LE(counted, spanMs / 20 + 1) << "in " << spanMs << " ms";
  EXPECT_NE((*first)[0], 0x1014) << "the built-in word was replaced from the start";
}

TEST(AnimationServedTest, AWordTheMasterWroteStaysUntilTheNextStep) {
  // DB10.DW20 steps again only after a day; DB10.DW21 every 50 ms.
  SimulatorOnPty pty(Animated({"DB10.DW20=counter:1:86400s:5", "DB10.DW21=square:100ms:7:9"}));
  EXPECT_EQ(ReadMemoryOnLine(*pty.master, kDb10Word20, 1), std::vector<std::uint16_t>{5});
  ASSERT_TRUE(RunDialogue(*pty.master, MemoryWriteDialogue(kDb10Word20, 0xBEEF)).complete);
  ASSERT_TRUE(RunDialogue(*pty.master, MemoryWriteDialogue(kDb10Word21, 0xBEEF)).complete);
  EXPECT_EQ(ReadMemoryOnLine(*pty.master, kDb10Word20, 1), std::vector<std::uint16_t>{0xBEEF});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const auto overwritten = ReadMemoryOnLine(*pty.master, kDb10Word21, 1);
  ASSERT_TRUE(overwritten.has_value());
  EXPECT_TRUE((*overwritten)[0] == 7 || (*overwritten)[0] == 9)
      << "a step began since the write: " << (*overwritten)[0];
  EXPECT_EQ(pty.simulator->ReadWord(kDb10Word20), 0xBEEF);
}

TEST(AnimationServedTest, MemoryHoldsStillOnceStopped) {
  const auto before = Clock::now();
  auto simulator = PlcSimulator::StartOnPty(Animated({"DB10.DW20=counter:1:5ms"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  simulator->Stop();
  const double spanMs = MsSince(before);
  const std::uint16_t last = simulator->Image().Word(kDb10Word20);
  EXPECT_GE(last, 40 / 5) << "brought up to the stop";
  EXPECT_LE(last, spanMs / 5 + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(simulator->Image().Word(kDb10Word20), last);
  EXPECT_EQ(simulator->ReadWord(kDb10Word20), last);
}

TEST(AnimationServedTest, AnimationsThatDoNotFitTheImageAreRefused) {
  try {
    PlcSimulator::StartOnPty(Animated({"DB99.DW0=square:2s"}));
    FAIL() << "started";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "cannot animate DB99.DW0: the image holds no DB99");
  }
}

}  // namespace
}  // namespace simtest
