// Why a port does not open, as every host says it: a missing path, a file
// or folder that is no serial device, a pseudo-terminal that another process
// holds locked, and a line the device refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "held_pty.h"
#include "oxak7/hostkit/port_diagnosis.h"

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

// Another process that opens `path` and holds an exclusive flock on it, as
// a driver holds its port, until it is stopped.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char answer = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 'n';
        locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool Locked() const { return locked_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

class Scratch {
  public:
    Scratch() : root_(fs::temp_directory_path() / ("oxak7-port-" + std::to_string(getpid()))) {
        fs::create_directories(root_);
    }
    ~Scratch() { fs::remove_all(root_); }
    std::string Path(const std::string& name) const { return (root_ / name).string(); }

  private:
    fs::path root_;
};

TEST(DiagnosePort, MissingPathNamesTheDevice) {
    Scratch scratch;
    const std::string missing = scratch.Path("ttyUSB9");
    EXPECT_EQ(DiagnosePort(missing).rfind("no such device: " + missing + " does not exist (a USB adapter: is it", 0),
              0u)
        << DiagnosePort(missing);
    // A name without '/' is looked up in /dev, COMn as /dev/ttyS(n-1).
    EXPECT_EQ(DiagnosePort("oxak7none").rfind("no such device: /dev/oxak7none does not exist", 0), 0u);
    EXPECT_EQ(DiagnosePort("COM99").rfind("no such device: /dev/ttyS98 does not exist", 0), 0u);
}

TEST(DiagnosePort, WhatIsNoSerialDevice) {
    Scratch scratch;
    const std::string file = scratch.Path("plc.txt");
    std::ofstream(file) << "not a port\n";
    EXPECT_EQ(DiagnosePort(file), "not a serial device: " + file + " is a regular file");
    EXPECT_EQ(DiagnosePort(scratch.Path("")), "not a serial device: " + scratch.Path("") + " is a directory");
    EXPECT_EQ(DiagnosePort("NUL"),
              "not a serial device: /dev/null is a character device but not a terminal (as /dev/null is)");
    // Through a link, the link's name is the one told.
    const std::string link = scratch.Path("by-id-link");
    fs::create_symlink(file, link);
    EXPECT_EQ(DiagnosePort(link), "not a serial device: " + link + " is a regular file");
}

TEST(DiagnosePort, PseudoTerminalLockedByAnotherProcess) {
    HeldPty pty;
    // Asked twice: a pseudo-terminal keeps no parity, and the second time
    // it answers EINVAL to the same line, which is no refusal.
    EXPECT_EQ(DiagnosePort(pty.Path()), "") << "a free terminal shows nothing wrong";
    EXPECT_EQ(DiagnosePort(pty.Path()), "");
    {
        const LockHolder holder(pty.Path());
        ASSERT_TRUE(holder.Locked());
        const std::string cause = DiagnosePort(pty.Path());
        EXPECT_EQ(cause.rfind("busy: " + pty.Path() + " is held by another program: ", 0), 0u) << cause;
        EXPECT_NE(cause.find("process " + std::to_string(holder.Pid()) + " ("), std::string::npos) << cause;
    }
    EXPECT_EQ(DiagnosePort(pty.Path()), "") << "the lock ends with its process";
}

TEST(DiagnosePort, LineTheDeviceRefuses) {
    HeldPty pty;
    const std::string cause = DiagnosePort(pty.Path(), LineSettings{12345, 8, 0, 2});
    EXPECT_EQ(cause.rfind("the device refuses 12345 baud", 0), 0u) << cause;
    EXPECT_EQ(DiagnosePort(pty.Path(), LineSettings{19200, 7, 2, 1}), "");
}

TEST(PortDevicePath, AsTheDriverMapsNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"}, {"COM1", "/dev/ttyS0"}, {"com12", "/dev/ttyS11"},     {"COM0", "/dev/COM0"},
        {"nul", "/dev/null"},        {"./plc0", "./plc0"},   {"/dev/pts/3", "/dev/pts/3"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(PortDevicePath(name), path) << name;
}

TEST(LineText, NamesBaudFrameParityAndStopBits) {
    EXPECT_EQ(LineText(k9600_8E1), "9600 baud 8E1");
    EXPECT_EQ(LineText(LineSettings{19200, 7, 1, 1}), "19200 baud 7O1.5");
    EXPECT_EQ(LineText(LineSettings{1200, 5, 2, 4}), "1200 baud 5S2");
}

}  // namespace
}  // namespace oxak7::hostkit
