// The simulator's link: a running simulator keeps it, one that has ended
// (stopped, or gone without removing it) leaves it to the next.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dialogue_script.h"
#include "scratch_directory.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;
using oxak7::sim::PlcSimulator;

class LinkClaimTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    link_ = (directory_ / "plc").string();
  }
  // The simulator behind the link answers an STX.
  bool Answers() {
    ScriptedMaster master(link_);
    return master.Exchange({0x02}, 2) == kDleAck;
  }
  std::string link_;
};

TEST_F(LinkClaimTest, RunningSimulatorKeepsItsLink) {
  auto first = PlcSimulator::StartOnPty({}, link_);
  try {
    PlcSimulator::StartOnPty({}, link_);
    ADD_FAILURE() << "a second simulator took the link";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), ("the link '" + link_ + "' belongs to a running simulator (process " +
                                std::to_string(getpid()) + "); stop it first or choose another link")
                                   .c_str());
  }
  EXPECT_EQ(fs::read_symlink(link_).string(), first->SlavePath());
  EXPECT_TRUE(Answers());
}

TEST_F(LinkClaimTest, StoppedSimulatorLeavesTheLinkToTheNext) {
  for (int round = 0; round < 3; ++round) {
    auto simulator = PlcSimulator::StartOnPty({}, link_);
    EXPECT_EQ(fs::read_symlink(link_).string(), simulator->SlavePath()) << "round " << round;
    EXPECT_TRUE(Answers()) << "round " << round;
    simulator->Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_))) << "round " << round;
    EXPECT_FALSE(fs::exists(link_ + ".lock")) << "round " << round;
  }
}

TEST_F(LinkClaimTest, LinkLeftByAnEndedSimulatorIsTakenOver) {
  // What a killed simulator leaves: its link to a pseudo-terminal that has
  // gone, and its lock file, no longer locked.
  fs::create_symlink("/dev/pts/99999", link_);
  std::ofstream(link_ + ".lock") << "999999\n";
  auto simulator = PlcSimulator::StartOnPty({}, link_);
  EXPECT_EQ(fs::read_symlink(link_).string(), simulator->SlavePath());
  EXPECT_TRUE(Answers());
}

TEST_F(LinkClaimTest, SomethingElseOfThatNameIsLeftAlone) {
  std::ofstream(link_) << "a file of the user's\n";
  EXPECT_THROW(PlcSimulator::StartOnPty({}, link_), std::runtime_error);
  std::ifstream kept(link_);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "a file of the user's");
  EXPECT_FALSE(fs::exists(link_ + ".lock"));
}

}  // namespace
}  // namespace simtest
