// The port seen from Linux: the device file, its type, the processes that
// hold it, its group, and whether the device takes the line.
#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "oxak7/hostkit/port_diagnosis.h"
#include "oxak7/hostkit/posix_files.h"

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

// "process 1234 (minicom)" for every other process with the device open.
std::string Holders(const std::string& device) {
  // The /proc fd links point at resolved paths, so the device is resolved before comparing.
  const std::string real = RealPath(device);
  std::string holders;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    // Only numeric entries are processes. This process is skipped because it holds the device open
    // during the diagnosis.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    std::error_code fdError;
    // Processes whose fd folder cannot be read set fdError and are passed over without a word.
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd.path(), linkError);
      if (linkError || target.string() != real) continue;
      std::string name;
      std::ifstream(process.path() / "comm") >> name;
      holders += (holders.empty() ? "" : ", ") + ("process " + pid) + (name.empty() ? "" : " (" + name + ")");
      // One mention per process, however many descriptors it has on the device.
      break;
    }
  }
  return holders;
}

std::string Busy(const std::string& device) {
  const std::string holders = Holders(device);
  return "busy: " + device + " is held by another program" +
         (holders.empty() ? std::string(" (which one cannot be seen from here)") : ": " + holders);
}

std::string NoPermission(const std::string& device, const struct stat& status) {
  const group* owner = getgrgid(status.st_gid);
  // Falls back to the numeric group id when the group has no entry.
  const std::string group = owner != nullptr ? owner->gr_name : std::to_string(status.st_gid);
  return "permission denied: " + device + " belongs to group " + group + "; join it (sudo usermod -aG " + group +
         " $USER) and log in again";
}

// Only the rates in the table are accepted. Any other rate, including those above 57600, gives B0,
// which the caller reads as a refusal.
speed_t SpeedFor(unsigned baud) {
  static constexpr struct {
    unsigned baud;
    speed_t speed;
  } kSpeeds[] = {{50, B50},     {75, B75},       {110, B110},     {134, B134},    {150, B150},   {200, B200},
                 {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},  {2400, B2400}, {4800, B4800},
                 {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}};
  for (const auto& entry : kSpeeds) {
    if (entry.baud == baud) return entry.speed;
  }
  return B0;
}

// The line the device would not take, or empty.
std::string RefusedLine(int fd, const LineSettings& line, bool pseudoTerminal) {
  const speed_t speed = SpeedFor(line.baudRate);
  if (speed == B0) {
    return "the device refuses " + std::to_string(line.baudRate) + " baud: a serial port runs a standard rate " +
           "(1200, 2400, 4800, 9600, 19200 ...; the programming port runs 9600)";
  }
  termios settings{};
  // When the current settings cannot be read, no refusal is reported.
  if (tcgetattr(fd, &settings) != 0) return {};
  cfmakeraw(&settings);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Every framing bit is cleared first, so only what the line asks for is set. A dataBits value
  // outside 5 to 8 leaves the size bits cleared.
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  if (line.dataBits >= 5 && line.dataBits <= 8) settings.c_cflag |= kSizes[line.dataBits - 5];
  if (line.parity != 0) settings.c_cflag |= PARENB;
  if (line.parity == 1 || line.parity == 3) settings.c_cflag |= PARODD;
  // Example: parity 3 sets PARENB, PARODD and CMSPAR, which termios takes as mark parity. Parity 4
  // sets PARENB and CMSPAR only, which is space parity.
  if (line.parity >= 3) settings.c_cflag |= CMSPAR;
  // Any nonzero stopBits sets CSTOPB, so 1.5 and 2 stop bits ask for the same thing.
  if (line.stopBits != 0) settings.c_cflag |= CSTOPB;
  const std::string described = LineText(line);
  // A pseudo-terminal keeps no parity or character size, and where those
  // were all a request would change it answers EINVAL: no refusal.
  if (tcsetattr(fd, TCSANOW, &settings) != 0 && !(pseudoTerminal && errno == EINVAL)) {
    return "the device refuses the line " + described + " (" + std::strerror(errno) + ")";
  }
  termios back{};
  // Some drivers accept tcsetattr yet drop settings, so the settings are read back and compared.
  // Pseudo-terminals are not compared because they keep no framing.
  if (tcgetattr(fd, &back) != 0 || pseudoTerminal) return {};
  const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  if ((back.c_cflag & frame) != (settings.c_cflag & frame) || cfgetospeed(&back) != speed) {
    return "the device does not keep the line " + described +
           " (its driver drops what the adapter cannot do: mark or space parity, 5 data bits, odd rates)";
  }
  return {};
}

}  // namespace

// Examples: "nul" gives /dev/null, "COM3" gives /dev/ttyS2, "COM0" gives /dev/COM0, and "ttyUSB0"
// gives /dev/ttyUSB0. A COM name is mapped only for 1 to 4 digits starting with 1 to 9.
std::string PortDevicePath(const std::string& name) {
  if (strcasecmp(name.c_str(), "NUL") == 0) return "/dev/null";
  if (name.find('/') != std::string::npos) return name;
  if (name.size() > 3 && strncasecmp(name.c_str(), "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' &&
      name.size() <= 7 && name.find_first_not_of("0123456789", 3) == std::string::npos) {
    return "/dev/ttyS" + std::to_string(std::stoul(name.substr(3)) - 1);
  }
  return "/dev/" + name;
}

// The checks run in order: existence, file type, opening, terminal, lock, then the line. The first
// problem found is returned, and an empty result means none was found.
std::string DiagnosePort(const std::string& portName, const LineSettings& line) {
  const std::string device = PortDevicePath(portName);
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return "no such device: " + device +
             " does not exist (a USB adapter: is it plugged in? ls /dev/ttyUSB* /dev/ttyACM* shows those there are)";
    }
    if (errno == EACCES) return "permission denied: " + device + " cannot be reached (" + std::strerror(errno) + ")";
    return device + ": " + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "not a serial device: " + device + " is a directory";
  if (S_ISREG(status.st_mode)) return "not a serial device: " + device + " is a regular file";
  if (!S_ISCHR(status.st_mode)) return "not a serial device: " + device + " is not a character device";
  // O_NONBLOCK keeps open from waiting on modem lines. O_NOCTTY keeps the port from becoming this
  // process's controlling terminal.
  const FileDescriptor fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM) return NoPermission(device, status);
    if (errno == EBUSY) return Busy(device);
    if (errno == ENXIO || errno == ENODEV || errno == EIO)
      return "no such device: " + device + " is gone (" + std::strerror(errno) + ")";
    return device + ": " + std::strerror(errno);
  }
  if (isatty(fd.get()) == 0) {
    return "not a serial device: " + device + " is a character device but not a terminal (as /dev/null is)";
  }
  // A program already holding an exclusive flock on the device counts as busy.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Busy(device);
  const bool pseudoTerminal = RealPath(device).rfind("/dev/pts/", 0) == 0;
  std::string refused = RefusedLine(fd.get(), line, pseudoTerminal);
  // The lock is released once the line has been tried.
  flock(fd.get(), LOCK_UN);
  return refused;
}

}  // namespace oxak7::hostkit
