// A start that fails leaves nothing behind: no descriptor open, no link, no
// lock file. The descriptors are counted in /proc/self/fd.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "plc_simulator.h"
#include "scratch_directory.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;
using oxak7::sim::PlcSimulator;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The number the next open would get.
int LowestFreeDescriptor() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

using StartFailureTest = ScratchDirectory;

// With room for k more descriptors (below the limit of descriptor numbers), for k = 0, 1, 2, ..., the start fails at
// each place where it opens one, until it has room enough.
TEST_F(StartFailureTest, EveryFailedStartOnAPseudoTerminalClosesWhatItOpened) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own inside the checks
  // (the vptr check probes memory through a pipe), so under a tight limit it
  // reports its own failure as one of the program's; the native build runs this.
  GTEST_SKIP() << "SKIPPED: descriptor limits under the sanitizers' runtime, which needs descriptors itself";
#endif
  const std::string link = (directory_ / "plc").string();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int before = OpenDescriptors();
  int failures = 0;
  bool started = false;
  for (int room = 0; room < 64 && !started; ++room) {
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor() + room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::exception_ptr failure;
    try {
      auto simulator = PlcSimulator::StartOnPty({}, link);
      started = true;
    } catch (...) {
      failure = std::current_exception();  // looked at once descriptors are free again
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (started) break;
    std::string error;
    try {
      std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    ++failures;
    EXPECT_EQ(OpenDescriptors(), before) << "room for " << room << ": " << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "room for " << room << ": " << error;
    EXPECT_FALSE(fs::exists(link + ".lock")) << "room for " << room << ": " << error;
  }
  EXPECT_TRUE(started);
  // The pseudo-terminal's two sides, the lock file, the stop event and the timer.
  EXPECT_GE(failures, 5);
  EXPECT_EQ(OpenDescriptors(), before) << "a stopped simulator keeps nothing open";
}

struct NotATerminal {
  const char* name;
  const char* path;  // relative to the scratch directory, or absolute
};

class RefusedDeviceTest : public ScratchDirectory, public ::testing::WithParamInterface<NotATerminal> {};

TEST_P(RefusedDeviceTest, IsRefusedWithNothingLeftOpen) {
  std::ofstream(directory_ / "regular") << "not a device\n";
  fs::create_directory(directory_ / "folder");
  const fs::path path = GetParam().path[0] == '/' ? fs::path(GetParam().path) : directory_ / GetParam().path;
  const int before = OpenDescriptors();
  try {
    PlcSimulator::StartOnDevice({}, path.string());
    ADD_FAILURE() << "started on " << path;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Device, RefusedDeviceTest,
                         ::testing::Values(NotATerminal{"null_device", "/dev/null"},
                                           NotATerminal{"regular_file", "regular"}, NotATerminal{"directory", "folder"},
                                           NotATerminal{"missing", "no-such-device"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
