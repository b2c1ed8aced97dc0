// The port seen from Linux: the device file, its kernel driver in sysfs and
// the serial driver's low-latency flag. Why a port does not open is the
// host kit's (DiagnosePort).
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "oxak7/hostkit/port_diagnosis.h"
#include "oxak7/hostkit/posix_files.h"
#include "port_probe.h"
#include "sysfs_tty.h"

namespace oxak7::cli {
namespace {

namespace fs = std::filesystem;
using hostkit::FileDescriptor;
using hostkit::RealPath;

// The serial driver's low-latency flag, asked for as the driver asks for it.
std::string LowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    return std::string("not offered by this device (") + std::strerror(errno) + ")";
  }
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return "on";
  serial.flags |= ASYNC_LOW_LATENCY;
  if (ioctl(fd, TIOCSSERIAL, &serial) != 0) return std::string("refused (") + std::strerror(errno) + ")";
  serial_struct back{};
  if (ioctl(fd, TIOCGSERIAL, &back) != 0 || (back.flags & ASYNC_LOW_LATENCY) == 0) {
    return "asked for, but the device did not keep it";
  }
  return "on (asked for now, as the driver asks when it opens the port)";
}

std::string Row(const char* label, const std::string& text) {
  std::string row = label;
  row.resize(17, ' ');
  return row + text;
}

}  // namespace

std::vector<std::string> DescribePort(const std::string& portName, const std::string& sysfsRoot) {
  std::vector<std::string> lines;
  const std::string device = hostkit::PortDevicePath(portName);
  const std::string real = RealPath(device);
  lines.push_back(
      Row("port:", portName + (device != portName ? " (" + device + ")" : "") + (real != device ? " -> " + real : "")));
  const std::string problem = [&] {
    struct stat status {};
    if (stat(device.c_str(), &status) != 0) return "no such device: " + device + " does not exist";
    if (!S_ISCHR(status.st_mode)) return std::string("not a serial device");
    return std::string();
  }();
  if (!problem.empty()) {
    lines.push_back(Row("device:", problem));
    return lines;
  }
  const bool pseudoTerminal = real.rfind("/dev/pts/", 0) == 0;
  // The name the port was given (a link of its own) or that of the device.
  std::string ttyName = fs::path(device).filename().string();
  SysfsTty tty = ReadSysfsTty(sysfsRoot, ttyName);
  if (!tty.found) {
    ttyName = fs::path(real).filename().string();
    tty = ReadSysfsTty(sysfsRoot, ttyName);
  }
  if (pseudoTerminal && !tty.found) {
    lines.push_back(Row("device:", "pseudo-terminal (no adapter and no latency timer)"));
  } else if (!tty.found) {
    lines.push_back(Row("device:", "not in the kernel's device tree (" + sysfsRoot + "/class/tty)"));
  } else {
    lines.push_back(Row("kernel driver:", tty.driver.empty() ? "unknown" : tty.driver));
  }

  const FileDescriptor fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    lines.push_back(
        Row("low latency:", std::string("not asked: the device does not open (") + std::strerror(errno) + ")"));
  } else if (isatty(fd.get()) == 0) {
    lines.push_back(Row("device:", "not a terminal"));
    return lines;
  } else {
    lines.push_back(Row("low latency:", LowLatency(fd.get())));
  }
  // Asking for low latency may have set the timer: read it now.
  if (tty.found) tty = ReadSysfsTty(sysfsRoot, ttyName);
  if (!tty.latencyMs) {
    if (tty.found || !pseudoTerminal) lines.push_back(Row("latency timer:", "none that the kernel driver shows"));
    return lines;
  }
  lines.push_back(Row("latency timer:", std::to_string(*tty.latencyMs) + " ms (" + tty.latencyFile + ")"));
  if (*tty.latencyMs > kHighLatencyMs) {
    for (const auto& line : LatencyFix(ttyName, tty)) lines.push_back(Row("", line));
  }
  return lines;
}

}  // namespace oxak7::cli
