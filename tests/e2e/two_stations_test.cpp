// Two stations on two pseudo-terminals, each driven by a thread of its own
// with its own workspace, at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kRounds = 20;

// Reads a word of DB10 and writes a word of DB1 each round, checking both
// against the station's own PLC.
void DriveStation(Station& station, oxak7::sim::PlcSimulator& plc, std::uint16_t tag) {
  for (int round = 0; round < kRounds; ++round) {
    std::uint16_t value = 0;
    ASSERT_EQ(station.ReadSingle(10, round, -1, value), OXA_DONE) << Log().Dump();
    EXPECT_EQ(value, plc.ReadBlockWord(10, round)) << "round " << round;
    std::vector<std::uint16_t> words(3, 0);
    ASSERT_EQ(station.ReadBlock(10, round, words), OXA_DONE);
    EXPECT_EQ(words, plc.ReadWords(static_cast<std::uint16_t>(plc.Block(10)->start + round), 3));
    const auto written = static_cast<std::uint16_t>(tag | round);
    ASSERT_EQ(station.WriteSingle(1, round, -1, written), OXA_DONE);
    EXPECT_EQ(plc.ReadBlockWord(1, round), written);
  }
}

TEST_F(E2eTest, TwoStationsOnTwoThreadsEachGetTheirOwnPlc) {
  auto plcA = StartSimulator(0);
  auto plcB = StartSimulator(1);
  for (std::uint32_t w = 0; w < kRounds + 2; ++w) plcB->WriteBlockWord(10, w, static_cast<std::uint16_t>(0xB000 + w));
  Station stationA(1);
  Station stationB(2);
  // A read time-out of 500 ms: four threads share a loaded machine here, and
  // nothing in this test waits for a time-out.
  ASSERT_EQ(stationA.ColdStart(PortName(0), 50), OXA_DONE) << Log().Dump();
  ASSERT_EQ(stationB.ColdStart(PortName(1), 50), OXA_DONE) << Log().Dump();
  Log().Clear();

  std::thread threadA([&] { DriveStation(stationA, *plcA, 0x1000); });
  std::thread threadB([&] { DriveStation(stationB, *plcB, 0x1100); });
  threadA.join();
  threadB.join();

  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(plcA->ReadBlockWord(1, round), 0x1000 | round);
    EXPECT_EQ(plcB->ReadBlockWord(1, round), 0x1100 | round);
  }
  for (auto* plc : {plcA.get(), plcB.get()}) {
    ASSERT_TRUE(plc->WaitForCompleted(6 * kRounds, 2000)) << Log().Dump();
    EXPECT_GE(plc->Counters().writesCommitted, static_cast<std::uint64_t>(kRounds));
  }
  // Retries are allowed on a starved machine; anything else is not.
  for (const auto& line : Log().Lines()) {
    const bool retryLine =
        line.text.find("(r=") != std::string::npos || line.text.rfind("OXAK7> DoRead(), # of retries : ", 0) == 0;
    EXPECT_TRUE(retryLine) << line.text;
  }
}

}  // namespace
}  // namespace e2e
