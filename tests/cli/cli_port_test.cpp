// What oxak7 says about a port: `info --port` on a pseudo-terminal and on a
// USB adapter described by a device tree of the test's own, and the cause
// it finds when ColdStart cannot open a port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "held_pty.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunTool;
using clitest::ToolResult;

// <root>/class/tty/<name>/device with a driver link and, when given, a
// latency_timer, as the kernel shows a USB-serial adapter.
class FakeSysfs {
 public:
  // The root joins the process id and the tty name, so concurrent test processes and the separate
  // adapter cases each get their own tree. The driver directory is created first so the `driver`
  // symlink points at a real directory whose last path component is the driver name. A negative
  // latencyMs leaves out latency_timer, as in the cp210x case.
  FakeSysfs(const std::string& name, const std::string& driver, int latencyMs) {
    root_ = fs::temp_directory_path() / ("oxak7-sysfs-" + std::to_string(getpid()) + "-" + name);
    const fs::path device = root_ / "class" / "tty" / name / "device";
    fs::create_directories(device);
    fs::create_directories(root_ / "bus" / "usb-serial" / "drivers" / driver);
    fs::create_directory_symlink(root_ / "bus" / "usb-serial" / "drivers" / driver, device / "driver");
    if (latencyMs >= 0) std::ofstream(device / "latency_timer") << latencyMs << "\n";
  }
  // remove_all also deletes the port symlink that tests create inside root_.
  ~FakeSysfs() { fs::remove_all(root_); }
  std::string Root() const { return root_.string(); }
  // Returns a path directly under root_. The adapter test puts its port symlink here, so the link
  // is removed with the tree.
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  fs::path root_;
};

TEST(PortInfo, PseudoTerminalHasNoLatencyTimer) {
  HeldPty pty;
  const ToolResult result = RunTool({"info", "--port", pty.Path()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The labels are padded to a fixed column, so the spaces in each expected line must match
  // exactly.
  EXPECT_NE(result.out.find("port:            " + pty.Path() + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("device:          pseudo-terminal (no adapter and no latency timer)\n"), std::string::npos)
      << result.out;
  // A pseudo-terminal answers the low-latency request with ENOTTY.
  EXPECT_NE(result.out.find("low latency:     not offered by this device"), std::string::npos) << result.out;
}

struct AdapterCase {
  std::string name;
  std::string driver;
  int latencyMs;  // -1: the driver shows no timer
  // Only the start of the latency line up to " (" is fixed, which leaves the rest of that line
  // free.
  std::string latencyLine;
  bool advice;  // the udev rule is shown
};

// Lets gtest print a failing parameter by its case name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const AdapterCase& c) { return os << c.name; }

class AdapterInfoTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterInfoTest, KernelDriverLatencyAndTheFix) {
  const AdapterCase& c = GetParam();
  HeldPty pty;
  // The adapter is named ttyUSB7, and the port path below ends in the same name. The tool can then
  // open a real terminal through the symlink while finding its sysfs entry under --sysfs-root.
  FakeSysfs sysfs("ttyUSB7", c.driver, c.latencyMs);
  // The port is named like the adapter and leads to the test's terminal.
  const std::string port = sysfs.Path("ttyUSB7");
  fs::create_symlink(pty.Path(), port);
  const ToolResult result = RunTool({"info", "--port", port, "--sysfs-root", sysfs.Root()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("kernel driver:   " + c.driver + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(c.latencyLine), std::string::npos) << result.out;
  // The advice counts as shown only when this rule text appears with the case's own driver name.
  const bool advised = result.out.find("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" + c.driver +
                                       "\", ATTR{latency_timer}=\"1\"") != std::string::npos;
  EXPECT_EQ(advised, c.advice) << result.out;
  if (c.advice) {
    // When advice is given, the one-off command must use the tty name from the fake tree.
    EXPECT_NE(result.out.find("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB7/latency_timer"), std::string::npos)
        << result.out;
  }
}

// With ftdi_sio, a timer of 16 or 3 ms draws the advice and 2 or 1 ms does not. A driver that
// shows no timer gets neither a value nor advice.
INSTANTIATE_TEST_SUITE_P(Trees, AdapterInfoTest,
                         ::testing::Values(AdapterCase{"ftdi_default_16ms", "ftdi_sio", 16, "latency timer:   16 ms (",
                                                       true},
                                           AdapterCase{"ftdi_at_3ms", "ftdi_sio", 3, "latency timer:   3 ms (", true},
                                           AdapterCase{"ftdi_at_2ms", "ftdi_sio", 2, "latency timer:   2 ms (", false},
                                           AdapterCase{"ftdi_at_1ms", "ftdi_sio", 1, "latency timer:   1 ms (", false},
                                           AdapterCase{"cp210x_without_timer", "cp210x", -1,
                                                       "latency timer:   none that the kernel driver shows", false}),
                         [](const auto& info) { return info.param.name; });

// ColdStart fails: the cause in plain words first, then the driver's line.
struct OpenFailureCase {
  std::string name;
  std::string port;
  std::vector<std::string> args;  // before the subcommand
  std::string cause;
};

std::ostream& operator<<(std::ostream& os, const OpenFailureCase& c) { return os << c.name; }

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, SaysTheCause) {
  const OpenFailureCase& c = GetParam();
  // The arguments are built as `--port <port>`, then the case's extra options, then the `read
  // 010000` subcommand. Every open failure must end with exit code 5.
  std::vector<std::string> args{"--port", c.port};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"read", "010000"});
  const ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitCode, 5) << result.err;
  const auto cause = result.err.find(c.cause);
  const auto driverLine = result.err.find("[8] OXAK7> ColdStart() unable to open");
  ASSERT_NE(cause, std::string::npos) << result.err;
  ASSERT_NE(driverLine, std::string::npos) << result.err;
  // The plain-words cause must come before the driver's ColdStart line in stderr.
  EXPECT_LT(cause, driverLine);
}

// "COM99" is looked up as /dev/ttyS98: COM numbers count from 1 while ttyS names count from 0.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"no_such_device", "/dev/oxnone", {}, "no such device: /dev/oxnone does not exist"},
        OpenFailureCase{"com_port_without_uart", "COM99", {}, "no such device: /dev/ttyS98 does not exist"},
        OpenFailureCase{"directory", "/tmp", {}, "not a serial device: /tmp is a directory"},
        OpenFailureCase{
            "null_device", "/dev/null", {}, "not a serial device: /dev/null is a character device but not a terminal"}),
    [](const auto& info) { return info.param.name; });

TEST(OpenFailure, RegularFile) {
  // The file name carries part of the process id, and the file is removed right after the run so
  // no file is left behind.
  const std::string file = "/tmp/oxr" + std::to_string(getpid() % 1000);
  std::ofstream(file) << "not a port\n";
  const ToolResult result = RunTool({"--port", file, "read", "010000"});
  fs::remove(file);
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("not a serial device: " + file + " is a regular file"), std::string::npos) << result.err;
}

TEST(OpenFailure, BusyNamesTheProcessThatHoldsIt) {
  HeldPty pty;
  // This test process takes an exclusive lock on the slave. The tool should then report the test's
  // own pid as the holder.
  ASSERT_EQ(flock(pty.Slave(), LOCK_EX | LOCK_NB), 0);
  const ToolResult result = RunTool({"--port", pty.Path(), "read", "010000"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("busy: " + pty.Path() + " is held by another program: process " + std::to_string(getpid()) +
                            " ("),
            std::string::npos)
      << result.err;
}

TEST(OpenFailure, BaudRateTheDeviceRefuses) {
  HeldPty pty;
  // 12345 is not a standard rate, and the pseudo-terminal refuses it when the line is set up.
  const ToolResult result = RunTool({"--port", pty.Path(), "--baud", "12345", "read", "010000"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("the device refuses 12345 baud"), std::string::npos) << result.err;
}

TEST(OpenFailure, PermissionNamesTheGroupToJoin) {
  // Mode bits do not stop root from opening the device, so without this skip the expected denial
  // would never happen.
  if (geteuid() == 0) GTEST_SKIP() << "root opens every device";
  HeldPty pty;
  // Mode 0 takes every permission off the slave's device node, so opening it as a normal user
  // fails with a permission error.
  ASSERT_EQ(chmod(pty.Path().c_str(), 0), 0);
  const ToolResult result = RunTool({"--port", pty.Path(), "read", "010000"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("permission denied: " + pty.Path() + " belongs to group "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("sudo usermod -aG "), std::string::npos) << result.err;
}

}  // namespace
