/*
 * Binds the DeviceCalls table to the real calls: each wrapper passes its arguments straight to
 * ioctl or the termios function and returns that result. gCalls starts as a copy of kSystemCalls,
 * and Device() hands it out by reference, so entries can be swapped and later restored from
 * SystemDeviceCalls(), which stays unchanged.
 */
#include "posix_device_calls.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace oxak7::posix {
namespace {

// Character-device majors of pseudo-terminals (Linux's devices.txt).
constexpr unsigned kBsdPtyMaster = 2;
constexpr unsigned kBsdPtySlave = 3;
constexpr unsigned kUnix98PtyMasterFirst = 128;
// The two Unix98 ranges meet, so one check from 128 to 143 covers both masters and slaves.
constexpr unsigned kUnix98PtySlaveLast = 143;  // masters 128-135, slaves 136-143

int GetSerialInfo(int fd, serial_struct* info) { return ioctl(fd, TIOCGSERIAL, info); }
int SetSerialInfo(int fd, const serial_struct* info) { return ioctl(fd, TIOCSSERIAL, info); }
int GetAttributes(int fd, termios* tio) { return tcgetattr(fd, tio); }
int SetAttributes(int fd, const termios* tio) { return tcsetattr(fd, TCSANOW, tio); }
int OutputQueue(int fd, int* bytes) { return ioctl(fd, TIOCOUTQ, bytes); }
int Drain(int fd) { return tcdrain(fd); }
int DiscardOutput(int fd) { return tcflush(fd, TCOFLUSH); }
int SetExclusive(int fd, bool exclusive) { return ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL); }

bool IsPseudoTerminal(int fd) {
    struct stat status {};
    // A failed fstat, or anything but a character device, counts as no pseudo-terminal. For
    // example, major 136 gives true and major 4 gives false.
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor == kBsdPtyMaster || deviceMajor == kBsdPtySlave ||
           (deviceMajor >= kUnix98PtyMasterFirst && deviceMajor <= kUnix98PtySlaveLast);
}

constexpr DeviceCalls kSystemCalls{GetSerialInfo, SetSerialInfo, GetAttributes, SetAttributes,   OutputQueue,
                                   Drain,         DiscardOutput, SetExclusive,  IsPseudoTerminal};

DeviceCalls gCalls = kSystemCalls;

}  // namespace

DeviceCalls& Device() { return gCalls; }
const DeviceCalls& SystemDeviceCalls() { return kSystemCalls; }

}  // namespace oxak7::posix
