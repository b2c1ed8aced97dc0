// The station's lifecycle through the loaded library: the inter-frame gap of
// an initialization file as the PLC measures it, WarmStart's break, closing,
// reopening and moving the port to another PLC.
#include <gtest/gtest.h>

#include <fstream>

#include "one_station_fixture.h"

namespace e2e {
namespace {

TEST_F(E2eTest, InterFrameGapFromTheInitializationFileSeparatesEveryFrame) {
  {
    std::ofstream file("OXAK703.INT");
    file << "; slow modem\r\nifg = 40\r\n";
  }
  auto sim = StartSimulator(0);
  Station station(3);
  ASSERT_EQ(station.ColdStart(PortName(0), kReadTimeout), OXA_DONE) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ReadIntFile() illegal line 1 in 'OXAK703.INT'", 32), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ReadInitFile() Inter Frame Gap = 40", 8), 1) << Log().Dump();

  std::uint16_t value = 0;
  const double ms = MillisecondsOf([&] {
    ASSERT_EQ(station.ReadSingle(10, 4, -1, value), OXA_DONE) << Log().Dump();
    ASSERT_EQ(station.WriteSingle(1, 1, -1, 0x1003), OXA_DONE) << Log().Dump();
  });
  EXPECT_EQ(value, 0x0001);
  EXPECT_EQ(sim->ReadBlockWord(1, 1), 0x1003);

  ASSERT_TRUE(sim->WaitForCompleted(4, 1000));
  const auto counters = sim->Counters();
  EXPECT_GE(counters.masterFrameGaps, 20u);
  // Every frame of the master followed a full pause.
  EXPECT_GE(ms, 40.0 * static_cast<double>(counters.masterFrameGaps));
  // The simulator times a frame of the master when its thread reads it, so
  // on a loaded machine the gap after a frame it read late looks shorter.
  // Frames sent without a pause would show gaps well under a millisecond;
  // half the gap tells the two apart. A run that needed retries was starved
  // beyond that and says nothing about the gap.
  if (Log().CountContaining("(r=") == 0) {
    EXPECT_GE(counters.minMasterFrameGapMs, 20.0) << Log().Dump();
  }
}

TEST_F(E2eTest, WithoutAnInitializationFileFramesFollowEachOtherClosely) {
  {
    std::ofstream other("OXAK74.INT");  // another station's file
    other << "IFG = 500\n";
  }
  auto sim = StartSimulator(0);
  Station station(3);
  ASSERT_EQ(station.ColdStart(PortName(0), kReadTimeout), OXA_DONE) << Log().Dump();
  EXPECT_EQ(Log().CountContaining("ReadInitFile"), 0) << Log().Dump();
  std::uint16_t value = 0;
  const double ms = MillisecondsOf([&] { ASSERT_EQ(station.ReadSingle(10, 4, -1, value), OXA_DONE) << Log().Dump(); });
  // The other station's gap before each of the 20 frames would take 10 s.
  EXPECT_LT(ms, 5000.0);
}

TEST_F(OneStationTest, WarmStartHoldsTheBreakForTwoSeconds) {
  std::int32_t result = -1;
  const double ms = MillisecondsOf([&] { result = station->WarmStart(); });
  EXPECT_EQ(result, OXA_DONE);
  EXPECT_GE(ms, 2000.0);
  EXPECT_LT(ms, 5000.0);
  ASSERT_EQ(Log().Lines().size(), 1u) << Log().Dump();
  EXPECT_EQ(Log().Lines()[0].text, "OXAK7> WarmStart()");
  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);
}

// Closing and opening the same device again, with and without parity.
struct LineCase {
  const char* name;
  LineSettings line;
};

class ReopenTest : public OneStationTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    Start({}, kReadTimeout, GetParam().line);
  }
};

INSTANTIATE_TEST_SUITE_P(Lines, ReopenTest,
                         ::testing::Values(LineCase{"9600_8N1", LineSettings{9600, 8, 0, 0}},
                                           LineCase{"9600_8E1", k9600_8E1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReopenTest, ClosedPortRefusesReadsAndWritesUntilReopened) {
  ASSERT_EQ(station->CloseCom(), OXA_DONE);
  EXPECT_EQ(Log().CountLines("OXAK7> CloseCom() exited 0", 8), 1) << Log().Dump();
  const auto before = sim->Counters().transactionsStarted;

  std::uint16_t value = 0;
  EXPECT_EQ(station->ReadSingle(10, 0, -1, value), OXA_NOT_DONE);
  std::vector<std::uint16_t> words(3, 0);
  EXPECT_EQ(station->ReadBlock(10, 0, words), OXA_NOT_DONE);
  EXPECT_EQ(station->WriteSingle(1, 0, -1, 0x1234), OXA_NOT_DONE);
  EXPECT_EQ(Log().CountLines("OXAK7> Single Read() , ret val is 1", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> BlockRead(), ret val is 1", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> Single Write() , ret val is 1", 8), 1) << Log().Dump();
  EXPECT_EQ(sim->Counters().transactionsStarted, before);
  EXPECT_EQ(sim->ReadBlockWord(1, 0), 0);
  EXPECT_EQ(station->CloseCom(), OXA_DONE) << "closing a closed port is no error";

  Log().Clear();
  ASSERT_EQ(station->ReOpenCom(), OXA_DONE) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ReOpenCom() exited 0", 8), 1) << Log().Dump();
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);

  // Reopening a port that is open fails and leaves it working.
  Log().Clear();
  EXPECT_EQ(station->ReOpenCom(), OXA_FAILED);
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 2u) << Log().Dump();
  EXPECT_EQ(lines[0].level, 32);
  EXPECT_EQ(lines[0].text, "OXAK7> OpenCom() exited with error");
  EXPECT_EQ(lines[1].level, 32);
  EXPECT_EQ(lines[1].text, "OXAK7> ReOpenCom() exited 2");
  ASSERT_EQ(station->ReadSingle(10, 1, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1003);
}

TEST_F(E2eTest, ColdStartWithoutOpeningThenReOpenCom) {
  auto sim = StartSimulator(0);
  Station station(1);
  ASSERT_EQ(station.ColdStart(PortName(0), kReadTimeout, k9600_8E1, false), OXA_DONE);
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
  std::uint16_t value = 0;
  EXPECT_EQ(station.ReadSingle(10, 0, -1, value), OXA_NOT_DONE);
  ASSERT_EQ(station.ReOpenCom(), OXA_DONE) << Log().Dump();
  ASSERT_EQ(station.ReadSingle(10, 2, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x0310);
}

TEST_P(ReopenTest, ChangeOxaParamsMovesTheStationToAnotherPlc) {
  auto other = StartSimulator(1);
  other->WriteBlockWord(10, 0, 0xB0B0);

  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE);
  EXPECT_EQ(value, 0x1010);

  // The same name while the port is open: nothing is closed, the open fails.
  Log().Clear();
  EXPECT_EQ(station->ChangeOxaParams(PortName(0), -1, LineSettings{}), OXA_FAILED);
  EXPECT_EQ(Log().CountContaining("CloseCom"), 0) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ChangeOxaParams() exited 2", 8), 1) << Log().Dump();
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);

  // Another name: the old port is closed and the new one opened, keeping
  // the read time-out and line settings.
  Log().Clear();
  ASSERT_EQ(station->ChangeOxaParams(PortName(1), -1, LineSettings{}), OXA_DONE) << Log().Dump();
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 2u) << Log().Dump();
  EXPECT_EQ(lines[0].text, "OXAK7> CloseCom() exited 0");
  EXPECT_EQ(lines[1].text.rfind("OXAK7> OpenCom() exited OK, file handle ", 0), 0u) << lines[1].text;

  const auto firstBefore = sim->Counters().transactionsStarted;
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0xB0B0);
  ASSERT_EQ(station->WriteSingle(1, 0, -1, 0x1234), OXA_DONE) << Log().Dump();
  EXPECT_EQ(other->ReadBlockWord(1, 0), 0x1234);
  EXPECT_EQ(sim->ReadBlockWord(1, 0), 0);
  EXPECT_EQ(sim->Counters().transactionsStarted, firstBefore);

  // The first port was released: another station can take it.
  Station second(2);
  ASSERT_EQ(second.ColdStart(PortName(0), kReadTimeout, GetParam().line), OXA_DONE) << Log().Dump();
  ASSERT_EQ(second.ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);
}

TEST_F(OneStationTest, ChangeOxaParamsAfterCloseComTakesTheNewReadTimeout) {
  auto other = StartSimulator(1, [] {
    oxak7::sim::SimOptions options;
    options.faults = {oxak7::sim::ParseFaultRule("silent:every=1,step=1")};
    return options;
  }());
  ASSERT_EQ(station->CloseCom(), OXA_DONE);
  ASSERT_EQ(station->ChangeOxaParams(PortName(1), 2 * kReadTimeout, k9600_8E1), OXA_DONE) << Log().Dump();
  Log().Clear();
  std::uint16_t value = 0;
  std::int32_t result = -1;
  const double ms = MillisecondsOf([&] { result = station->ReadSingle(10, 0, -1, value); });
  EXPECT_EQ(result, OXA_FAILED);
  // Five read time-outs of twice the old one and the break: more than the
  // old time-out could take.
  EXPECT_GE(ms, kBreakMs + 5 * 2 * kReadTimeoutMs);
  EXPECT_LT(ms, kBreakMs + 5 * 2 * kReadTimeoutMs + 4000.0);
  EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #1 (r=5)", 8), 1) << Log().Dump();
}

}  // namespace
}  // namespace e2e
