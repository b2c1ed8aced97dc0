// EndOxa ends the driver for the whole process, so this executable holds this
// one test: the station's port is closed, and every later request of any
// station is answered with 0 and has no effect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Whether this process can take the device for exclusive use, as the
// driver's platform does when it opens a port.
bool DeviceIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

TEST_F(E2eTest, EndOxaClosesThePortAndEndsTheDriver) {
  auto plcA = StartSimulator(0);
  auto plcB = StartSimulator(1);
  Station stationA(1);
  Station stationB(2);
  ASSERT_EQ(stationA.ColdStart(PortName(0), kReadTimeout), OXA_DONE) << Log().Dump();
  ASSERT_EQ(stationB.ColdStart(PortName(1), kReadTimeout), OXA_DONE) << Log().Dump();
  std::uint16_t value = 0;
  ASSERT_EQ(stationA.ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_FALSE(DeviceIsFree(PortName(0)));

  Log().Clear();
  EXPECT_EQ(stationA.EndOxa(), OXA_DONE);
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 2u) << Log().Dump();
  EXPECT_EQ(lines[0].text, "OXAK7> CloseCom() exited 0");
  EXPECT_EQ(lines[1].text, "OXAK7> EndOxa() exited, 0");
  EXPECT_EQ(lines[1].level, 8);
  EXPECT_TRUE(DeviceIsFree(PortName(0))) << "EndOxa closed station A's port";

  // From now on every request of every station is answered with 0, untouched.
  Log().Clear();
  const auto startedA = plcA->Counters().transactionsStarted;
  const auto startedB = plcB->Counters().transactionsStarted;
  std::uint16_t values[2] = {0xA5A5, 0x5A5A};
  GateTransfer transfer = MakeTransfer(10, 0, -1, values, 9);
  EXPECT_EQ(stationB.Call(OXA_SINGLE_READ, &transfer), OXA_DONE);
  EXPECT_EQ(values[1], 0x5A5A);
  EXPECT_EQ(transfer.wordCount, 9);
  EXPECT_EQ(stationB.WriteSingle(1, 0, -1, 0x1234), OXA_DONE);
  EXPECT_EQ(plcB->ReadBlockWord(1, 0), 0);
  EXPECT_EQ(stationB.Call(OXA_BLOCK_WRITE, &transfer), OXA_DONE);
  EXPECT_EQ(stationB.Call(OXA_COMMAND_SLOTS, nullptr), OXA_DONE);
  DriverInfo info{};
  EXPECT_EQ(stationB.Call(OXA_GET_OXA_INFO, &info), OXA_DONE);
  EXPECT_EQ(info.workspaceSize, 0);
  Station stationC(3);
  EXPECT_EQ(stationC.ColdStart(PortName(0), kReadTimeout), OXA_DONE);
  EXPECT_TRUE(DeviceIsFree(PortName(0))) << "a ColdStart after EndOxa opens nothing";
  EXPECT_EQ(stationB.CloseCom(), OXA_DONE);
  EXPECT_FALSE(DeviceIsFree(PortName(1))) << "station B's port stays open: nothing can close it now";
  EXPECT_EQ(plcA->Counters().transactionsStarted, startedA);
  EXPECT_EQ(plcB->Counters().transactionsStarted, startedB);
  EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
}

}  // namespace
}  // namespace e2e
