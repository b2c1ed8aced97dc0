// The driver's lines, kept by the capture of the thread that made the call.
#include <gtest/gtest.h>

#include <thread>

#include "kit_fixture.h"

extern "C" int err(int level, const char* format, ...);

namespace oxak7::hostkit {
namespace {

TEST(LogCapture, KeepsLinesUpToItsCapacityAndCountsTheRest) {
    LogCapture capture(2);
    capture.Append(8, "one");
    capture.Append(16, "two");
    capture.Append(32, "three");
    EXPECT_EQ(capture.Count(), 2u);
    EXPECT_EQ(capture.Total(), 3u);
    EXPECT_EQ(capture.Dump(), "[8] one\n[16] two\n");
    EXPECT_EQ(capture.CountLines("two", 16), 1);
    EXPECT_EQ(capture.CountLines("two", 8), 0);
    EXPECT_EQ(capture.CountContaining("o"), 2);
    const auto taken = capture.Take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].text, "two");
    EXPECT_EQ(capture.Count(), 0u);
    capture.Append(8, "four");
    EXPECT_EQ(capture.Lines().at(0).text, "four");
    EXPECT_EQ(capture.Total(), 4u);
}

TEST(LogCapture, CutsALineLongerThanASlot) {
    LogCapture capture(1);
    const std::string longLine(3 * LogCapture::kLineSize, 'x');
    capture.Append(8, longLine.c_str());
    EXPECT_EQ(capture.Lines().at(0).text, longLine.substr(0, LogCapture::kLineSize - 1));
}

TEST(LogCapture, ErrFormatsIntoTheCaptureInScopeAndScopesNest) {
    LogCapture outer;
    LogCapture inner;
    const std::size_t unattributed = UnattributedLog().Total();
    {
        CaptureScope outerScope(outer);
        err(8, "OXAK7> %s %d", "first", 1);
        {
            CaptureScope innerScope(inner);
            err(16, "OXAK7> second");
        }
        err(8, "OXAK7> third");
    }
    err(8, "OXAK7> nobody's");
    EXPECT_EQ(outer.Dump(), "[8] OXAK7> first 1\n[8] OXAK7> third\n");
    EXPECT_EQ(inner.Dump(), "[16] OXAK7> second\n");
    EXPECT_EQ(UnattributedLog().Total(), unattributed + 1);
}

class StationLogTest : public KitTest {};

// Two stations on two threads at once: each log holds the lines of its own
// calls only. Station A asks its PLC for a block it does not hold, so its
// reads fail and log each attempt; station B's reads succeed and log none.
TEST_F(StationLogTest, LinesBelongToTheStationOfTheCallingThread) {
    auto plcA = StartSimulator(0);
    auto plcB = StartSimulator(1);
    Station stationA(Driver(), 1);
    Station stationB(Driver(), 2);
    ASSERT_EQ(stationA.ColdStart(PortName(0), 5), OXA_DONE) << stationA.Log().Dump();
    ASSERT_EQ(stationB.ColdStart(PortName(1), 50), OXA_DONE) << stationB.Log().Dump();
    EXPECT_EQ(stationA.Log().CountContaining("port " + PortName(0) + " opened"), 1) << stationA.Log().Dump();
    EXPECT_EQ(stationB.Log().CountContaining("port " + PortName(1) + " opened"), 1) << stationB.Log().Dump();
    EXPECT_EQ(stationA.Log().CountContaining(PortName(1)), 0) << stationA.Log().Dump();
    EXPECT_EQ(stationB.Log().CountContaining(PortName(0)), 0) << stationB.Log().Dump();
    stationA.Log().Clear();
    stationB.Log().Clear();
    const std::size_t unattributed = UnattributedLog().Total();

    constexpr int kRounds = 3;
    int failedA = 0;
    int doneB = 0;
    std::thread threadA([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::uint16_t value = 0;
            if (stationA.ReadSingle(99, round, -1, value) == OXA_FAILED) ++failedA;
        }
    });
    std::thread threadB([&] {
        for (int round = 0; round < 4 * kRounds; ++round) {
            std::uint16_t value = 0;
            if (stationB.ReadSingle(10, round, -1, value) == OXA_DONE) ++doneB;
        }
    });
    threadA.join();
    threadB.join();

    EXPECT_EQ(failedA, kRounds);
    EXPECT_EQ(doneB, 4 * kRounds);
    // Every failed read logs its attempts on A's log; B's reads went through
    // at the first attempt and left nothing failed on B's.
    EXPECT_GE(stationA.Log().CountContaining("(r="), kRounds) << stationA.Log().Dump();
    EXPECT_EQ(stationB.Log().CountContaining("(r="), 0) << stationB.Log().Dump();
    EXPECT_EQ(UnattributedLog().Total(), unattributed);
}

}  // namespace
}  // namespace oxak7::hostkit
