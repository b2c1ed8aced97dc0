// oxak7 watch as a process: JSON lines, the CSV log, the second Ctrl-C, and
// a watch that outlives a simulator stopped and started again on its link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.h"

namespace {

using clitest::RunTool;
using clitest::ToolProcess;
using clitest::ToolResult;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WatchOutput, JsonObjectPerGateAndRound) {
  const ToolResult result =
      RunTool({"watch", "-o", "json", "-c", "2", "-i", "50", "-f", "KF", "DB10.DW7", "DB10.D6.4"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto object = nlohmann::json::parse(lines[i]);
    EXPECT_TRUE(std::regex_match(object["time"].get<std::string>(), iso)) << lines[i];
    EXPECT_EQ(object["round"], i / 2 + 1) << lines[i];
    EXPECT_EQ(object["quality"], "good") << lines[i];
    // Word and bit rows have the same keys.
    EXPECT_EQ(object.size(), 9u) << lines[i];
  }
  EXPECT_EQ(nlohmann::json::parse(lines[0])["value"], "-1");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["format"], "bit");
}

TEST(WatchOutput, LogFileIsAppendedWithOneHeader) {
  const std::string log = std::filesystem::temp_directory_path() / ("oxak7-watch-" + std::to_string(getpid()) + ".csv");
  std::filesystem::remove(log);
  for (int run = 0; run < 2; ++run) {
    const ToolResult result = RunTool({"watch", "--log", log, "-c", "2", "-i", "20", "-q", "DB10.DW6"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "4660 0x1234\n4660 0x1234\n");
  }
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::remove(log);
  const auto lines = Lines(text.str());
  ASSERT_EQ(lines.size(), 5u) << text.str();
  EXPECT_EQ(lines[0], "time,round,address,gate,format,value,raw,quality");
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("[-0-9T:.+]+,2,DB10.DW6,DB10.DW6,default,4660 0x1234,1234,good")))
      << lines[4];
}

// Ctrl-C asks watch to end after the current read; a second one ends it at
// once, here inside a read that would wait through five 3 s time-outs.
TEST(WatchStop, SecondCtrlCEndsAtOnce) {
  ToolProcess tool({"--timeout", "3000", "--sim-fault", "silent:every=1,step=1", "watch", "010000"});
  ASSERT_TRUE(tool.WaitForErr("no --port given", 20000)) << tool.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  tool.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tool.Signal(SIGINT);
  const ToolResult result = tool.Finish(20000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 130) << result.err;
  EXPECT_NE(result.err.find("oxak7: second Ctrl-C: ended at once"), std::string::npos) << result.err;
  // The read alone would have taken 15 s.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The simulator as its own program on a link, stopped and started again
// while watch runs: the gate goes stale, the port is closed and reopened
// with a growing pause until the link is back, and good values follow,
// all in the one watch.
class SimulatorProgram {
 public:
  explicit SimulatorProgram(const std::string& link) : process_(OXAK7_SIM_PATH, {"--link", link}) {
    // It is serving once the link leads to a pseudo-terminal (a link left
    // by a killed simulator leads nowhere).
    for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // SIGTERM: it removes its link; SIGKILL: the link stays behind, pointing
  // nowhere, and the next simulator takes it over.
  ToolResult Stop(int signal = SIGTERM) {
    process_.Signal(signal);
    return process_.Finish(10000);
  }

 private:
  ToolProcess process_;
};

std::string ShortLink() {
  // At most 11 characters: a port name's limit.
  std::random_device random;
  char name[16];
  std::snprintf(name, sizeof name, "/tmp/ox%04x", static_cast<unsigned>(random() & 0xFFFF));
  return name;
}

class WatchRecovery : public ::testing::TestWithParam<int> {};

TEST_P(WatchRecovery, SurvivesTheSimulatorStoppedAndStartedAgain) {
  const std::string link = ShortLink();
  auto simulator = std::make_unique<SimulatorProgram>(link);
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  ToolProcess watch(
      {"--port", link, "--timeout", "50", "watch", "-o", "json", "-i", "100", "--reopen-after", "2", "DB10.DW6"});
  ASSERT_TRUE(watch.WaitForOut("\"round\":2,", 20000)) << watch.Err();

  const ToolResult stopped = simulator->Stop(GetParam());
  if (GetParam() == SIGTERM) {
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  }
  simulator.reset();
  ASSERT_TRUE(watch.WaitForOut("\"quality\":\"stale\"", 20000)) << watch.Out() << watch.Err();
  const std::size_t staleAt = watch.Out().find("\"quality\":\"stale\"");
  EXPECT_NE(watch.Out().find("\"value\":\"4660 0x1234\"", watch.Out().rfind('\n', staleAt)), std::string::npos)
      << "a stale gate keeps its last value";
  ASSERT_TRUE(watch.WaitForErr("closing port " + link + " to open it again", 20000)) << watch.Err();
  // Tries that fail while the link is gone, each told with the cause. A
  // killed simulator leaves its link behind, and the pseudo-terminal it
  // names may meanwhile belong to another program's test running beside
  // this one: then the tries open that one and fail on its silence instead.
  const bool linkRemoved = GetParam() == SIGTERM;
  if (linkRemoved) {
    ASSERT_TRUE(watch.WaitForErr("does not open yet: no such device", 20000)) << watch.Err();
  }

  simulator = std::make_unique<SimulatorProgram>(link);
  ASSERT_TRUE(watch.WaitForErr("port " + link + " is open again", 30000)) << watch.Err();
  const std::size_t reopenedAt = watch.Out().size();
  ASSERT_TRUE(watch.WaitForOut("\"quality\":\"good\"", 20000, reopenedAt)) << watch.Out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.Signal(SIGINT);
  const ToolResult result = watch.Finish(20000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(
      result.out.find("\"value\":\"4660 0x1234\",\"number\":4660.0,\"raw\":\"1234\",\"quality\":\"good\"", reopenedAt),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("port reopened "), std::string::npos) << result.err;
  if (linkRemoved) {
    EXPECT_NE(result.err.find("port reopened 1 time"), std::string::npos) << result.err;
    // The pause grows between the tries.
    EXPECT_NE(result.err.find("next try in 1000 ms"), std::string::npos) << result.err;
  }
  simulator->Stop();
}

// The port configured by a long by-id name: the driver gets the device's
// name; the adapter "plugged in again" comes back as another device (the
// second simulator's pseudo-terminal), and watch finds it by the same name.
TEST(WatchPortName, FollowsTheByIdNameToAnotherDevice) {
  const std::filesystem::path byId =
      std::filesystem::temp_directory_path() / ("oxak7-by-id-" + std::to_string(getpid()));
  std::filesystem::create_directories(byId);
  const std::string port = (byId / "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0").string();
  const std::string firstLink = ShortLink();
  auto first = std::make_unique<SimulatorProgram>(firstLink);
  std::filesystem::create_symlink(firstLink, port);
  const std::string firstDevice = std::filesystem::canonical(port).string();
  if (firstDevice.size() > 11) {
    first->Stop();
    std::filesystem::remove_all(byId);
    GTEST_SKIP() << "SKIPPED: " << firstDevice << " has no name of 11 characters (pseudo-terminal numbers above 99)";
  }
  ToolProcess watch(
      {"--port", port, "--timeout", "50", "watch", "-o", "json", "-i", "100", "--reopen-after", "1", "DB10.DW6"});
  ASSERT_TRUE(watch.WaitForOut("\"quality\":\"good\"", 20000)) << watch.Err();
  EXPECT_NE(watch.Err().find("port " + port + " is " + firstDevice + " for the driver"), std::string::npos)
      << watch.Err();

  const std::string secondLink = ShortLink();
  auto second = std::make_unique<SimulatorProgram>(secondLink);
  first->Stop();
  first.reset();
  std::filesystem::remove(port);
  std::filesystem::create_symlink(secondLink, port);
  const std::string secondDevice = std::filesystem::canonical(port).string();
  ASSERT_TRUE(watch.WaitForErr("is now " + secondDevice + " for the driver (was " + firstDevice + ")", 30000))
      << watch.Err();
  ASSERT_TRUE(watch.WaitForErr("port " + port + " is open again", 30000)) << watch.Err();
  const std::size_t reopenedAt = watch.Out().size();
  ASSERT_TRUE(watch.WaitForOut("\"quality\":\"good\"", 20000, reopenedAt)) << watch.Out();
  watch.Signal(SIGINT);
  const ToolResult result = watch.Finish(20000);
  second->Stop();
  std::filesystem::remove_all(byId);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\"value\":\"4660 0x1234\"", reopenedAt), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchRecovery, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "stopped" : "killed"; });

}  // namespace
