// The `oxak7-sim` program as a user meets it: what it refuses (exit code
// and the words shown), what it warns about, and its link, which a running
// simulator keeps and one that has ended (stopped or killed) leaves to the
// next, so that it can be stopped and started again under a running host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "dialogue_script.h"
#include "scratch_directory.h"
#include "sim_process.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

class SimProgramTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    // The base class must run first, since it sets directory_. The file "regular" and the folder
    // "folder" made next are what the refusal cases point their device, link and dump options at.
    ScratchDirectory::SetUp();
    std::ofstream(directory_ / "regular") << "not a device\n";
    fs::create_directory(directory_ / "folder");
  }
  // "@" in an argument stands for the scratch directory.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // Only the first '@' in each argument is replaced, so "@/none.img" becomes the scratch
    // directory's path followed by "/none.img".
    for (auto& arg : args) {
      if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, directory_.string());
    }
    return args;
  }
  std::unique_ptr<SimProcess> Start(const std::vector<std::string>& args) const {
    // The scratch directory is the program's working directory, so a relative link such as "plc0"
    // is made there, where Answers and the existence checks look for it.
    return std::make_unique<SimProcess>(OXAK7_SIM_PROGRAM, Args(args), directory_.string());
  }
  // A station's view: the simulator behind `port` answers an STX.
  bool Answers(const std::string& port) const {
    // The constructor throws when the link cannot be opened, so a missing link fails the test
    // rather than returning false.
    ScriptedMaster master((directory_ / port).string());
    // A single STX goes out, and the two bytes of kDleAck must come back within 1000 ms; a short
    // or empty reply compares unequal and gives false.
    return master.Exchange({0x02}, 2, 1000) == kDleAck;
  }
};

// One bad start: its arguments, the exit code it must end with, and words that must appear on
// standard error, where '@' is expanded as in the arguments.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* words;  // in what the program prints on its standard error
};

class RefusalTest : public SimProgramTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, ExitCodeAndWords) {
  const auto& c = GetParam();
  auto sim = Start(c.args);
  // With no signal sent, a refused program must end by itself within the default time; a program
  // still running gives -1, which matches no case.
  const int code = sim->Finish(0);
  EXPECT_EQ(code, c.exitCode) << sim->err;
  // The expected words go through Args, so an '@' in them matches the expanded path that the
  // program prints.
  EXPECT_NE(sim->err.find(Args({c.words})[0]), std::string::npos) << sim->err;
  // rfind from position 0 checks that standard error begins with the program's prefix, not just
  // that it contains it.
  EXPECT_EQ(sim->err.rfind("oxak7-sim: ", 0), 0u) << sim->err;
  // The port's name is the first thing printed on standard output, so empty output shows the
  // program never started serving.
  EXPECT_EQ(sim->out, "") << "nothing served, no port named";
}

// The argument cases listed first end with code 2; the last five, which concern the device or the
// link, end with 1. The lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Program, RefusalTest,
    ::testing::Values(
        Refusal{"unknown_option", {"--colour", "red"}, 2, "--colour"},
        Refusal{"number_expected", {"--baud", "fast"}, 2, "--baud = fast"},
        Refusal{"adapter_latency_out_of_range", {"--adapter-latency", "300"}, 2, "not in range 0 to 255"},
        Refusal{"adapter_packet_zero", {"--adapter-packet", "0"}, 2, "--adapter-packet"},
        Refusal{"link_with_device", {"--link", "plc0", "--device", "/dev/null"}, 2, "--device excludes --link"},
        Refusal{"bad_frame", {"--frame", "9X1"}, 2, "character frame '9X1'"},
        Refusal{"bad_fault", {"--fault", "loud:tx=1"}, 2, "unknown fault kind 'loud'"},
        Refusal{"image_missing", {"--image", "@/none.img"}, 2, "@/none.img"},
        Refusal{"dump_in_missing_folder",
                {"--dump", "@/none/dump.txt"},
                2,
                "cannot write the dump file '@/none/dump.txt': No such file or directory"},
        Refusal{
            "dump_is_a_folder", {"--dump", "@/folder"}, 2, "cannot write the dump file '@/folder': it is a directory"},
        Refusal{"animate_without_generator",
                {"--animate", "DB10.DW20"},
                2,
                "oxak7-sim: --animate: bad animation 'DB10.DW20': expected ADDRESS=GENERATOR"},
        Refusal{"animate_bad_generator",
                {"--animate", "DB10.DW20=ramp:0:1000"},
                2,
                "oxak7-sim: --animate: bad generator 'ramp:0:1000': expected ramp:FROM:TO:PERIOD[:STEP]"},
        Refusal{"animate_block_not_in_image",
                {"--animate", "DB99.DW0=square:2s"},
                2,
                "oxak7-sim: --animate: cannot animate DB99.DW0: the image holds no DB99"},
        Refusal{"device_null", {"--device", "/dev/null"}, 1, "'/dev/null' is not a terminal"},
        Refusal{"device_regular_file", {"--device", "@/regular"}, 1, "'@/regular' is not a terminal"},
        Refusal{"device_folder", {"--device", "@/folder"}, 1, "cannot open '@/folder': Is a directory"},
        Refusal{"device_missing", {"--device", "@/ttyNONE"}, 1, "cannot open '@/ttyNONE'"},
        Refusal{"link_is_a_file", {"--link", "regular"}, 1, "'regular' exists and is not a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimProgramTest, DumpFileIsNotLeftBehindByTheCheck) {
  // The check at start makes no file; the dump at the end does.
  auto sim = Start({"--link", "plc0", "--dump", "@/dump.txt"});
  ASSERT_EQ(sim->FirstLine(), "plc0") << sim->err;
  // This is checked once the port's name has been printed, so the start-up checks are already
  // done.
  EXPECT_FALSE(fs::exists(directory_ / "dump.txt"));
  EXPECT_EQ(sim->Finish(), 0) << sim->err;
  EXPECT_TRUE(fs::exists(directory_ / "dump.txt"));
}

TEST_F(SimProgramTest, DumpHoldsTheAnimatedWordsAsTheyWereAtTheEnd) {
  // DB10.DW20 counts every 10 ms; DB1.DW2 steps again only after a day, so
  // the master's write is what it holds at the end.
  auto sim = Start({"--link", "plc0", "--dump", "@/dump.txt", "--seed", "3", "--animate", "DB10.DW20=counter:1:10ms",
                    "--animate", "db1.dw2=counter:1:86400s:5"});
  ASSERT_EQ(sim->FirstLine(), "plc0") << sim->err;
  // Kept outside the block so that the master's descriptor is closed before the sleep and the
  // stop, while the value read stays available.
  std::optional<std::vector<std::uint16_t>> read;
  {
    ScriptedMaster master((directory_ / "plc0").string());
    // This word is compared at the end with what the dump holds at the same address.
    read = ReadMemoryOnLine(master, 0x1014, 1);
    // The 5 is the generator's last field; the log checked below shows that field filled in as 0
    // when it is left out.
    EXPECT_EQ(ReadMemoryOnLine(master, 0x0102, 1), std::vector<std::uint16_t>{5});
    EXPECT_TRUE(RunDialogue(master, MemoryWriteDialogue(0x0102, 0x1234)).complete);
  }
  ASSERT_TRUE(read.has_value());
  // At one count every 10 ms, 50 ms adds at least 5 counts. For example, a read of 7 means the
  // dump must hold 12 or more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sim->Finish(), 0) << sim->err;
  // The log echoes each animation in full: the address in upper case and the missing last field
  // added.
  EXPECT_NE(sim->err.find("oxak7-sim: animating DB10.DW20=counter:1:10ms:0\n"
                          "oxak7-sim: animating DB1.DW2=counter:1:86400s:5\n"),
            std::string::npos)
      << sim->err;
  const oxak7::sim::PlcImage dumped = oxak7::sim::LoadImageFile((directory_ / "dump.txt").string());
  EXPECT_GE(dumped.Word(0x1014), (*read)[0] + 50 / 10) << "counted on after the read, up to the end";
  // The write survives to the end because this word's generator steps again only after 86400 s.
  EXPECT_EQ(dumped.Word(0x0102), 0x1234);
}

// warned tells whether the length warning is expected for this link.
struct LinkLength {
  const char* name;
  const char* link;
  bool warned;
};

class LinkLengthTest : public SimProgramTest, public ::testing::WithParamInterface<LinkLength> {};

TEST_P(LinkLengthTest, LongerThanAPortNameIsWarnedAbout) {
  auto sim = Start({"--link", GetParam().link});
  EXPECT_EQ(sim->FirstLine(), GetParam().link) << sim->err;
  EXPECT_EQ(sim->Finish(), 0) << sim->err;
  const std::string warning = "oxak7-sim: warning: the link '" + std::string(GetParam().link) + "' has " +
                              std::to_string(std::string(GetParam().link).size()) +
                              " characters, but a station's port name holds at most 11";
  // Presence is compared with warned, so the absence of the warning is checked too.
  EXPECT_EQ(sim->err.find(warning) != std::string::npos, GetParam().warned) << sim->err;
}

// "./plc456789" has 11 characters, exactly the limit, so no warning is expected; one more
// character brings the warning.
INSTANTIATE_TEST_SUITE_P(Program, LinkLengthTest,
                         ::testing::Values(LinkLength{"eleven", "./plc456789", false},
                                           LinkLength{"twelve", "./plc4567890", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimProgramTest, RunningSimulatorKeepsItsLink) {
  auto first = Start({"--link", "plc0"});
  ASSERT_EQ(first->FirstLine(), "plc0") << first->err;
  auto second = Start({"--link", "plc0"});
  // The second program must refuse by itself with code 1, and its message must name the first
  // program's process.
  EXPECT_EQ(second->Finish(0), 1);
  EXPECT_NE(second->err.find("oxak7-sim: the link 'plc0' belongs to a running simulator (process " +
                             std::to_string(first->Pid()) + ")"),
            std::string::npos)
      << second->err;
  // Checked after the second has ended, which shows that its refusal left the first one's link
  // working.
  EXPECT_TRUE(Answers("plc0")) << "the first one still serves the link";
  EXPECT_EQ(first->Finish(), 0);
}

struct Ending {
  const char* name;
  int signal;
};

class RestartTest : public SimProgramTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RestartTest, NextSimulatorTakesOverTheLink) {
  auto first = Start({"--link", "plc0"});
  ASSERT_EQ(first->FirstLine(), "plc0") << first->err;
  EXPECT_TRUE(Answers("plc0"));
  // The exit code is not checked here, since a kill ends the program with 128 plus the signal
  // number.
  first->Finish(GetParam().signal);
  // A stale link is checked only after a kill; after a stop or an interrupt the link's presence is
  // not asserted before the next start.
  if (GetParam().signal == SIGKILL) {
    EXPECT_TRUE(fs::is_symlink(directory_ / "plc0")) << "a killed simulator leaves its link";
  }
  // The first round takes over whatever the ended program left; the second takes over after a
  // clean stop by the first round.
  for (int round = 0; round < 2; ++round) {
    auto next = Start({"--link", "plc0"});
    ASSERT_EQ(next->FirstLine(), "plc0") << next->err;
    EXPECT_TRUE(Answers("plc0")) << "round " << round;
    EXPECT_EQ(next->Finish(), 0) << next->err;
  }
  // symlink_status also counts a dangling link, so this proves the last clean stop removed the
  // link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory_ / "plc0")));
}

INSTANTIATE_TEST_SUITE_P(Program, RestartTest,
                         ::testing::Values(Ending{"stopped", SIGTERM}, Ending{"interrupted", SIGINT},
                                           Ending{"killed", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
