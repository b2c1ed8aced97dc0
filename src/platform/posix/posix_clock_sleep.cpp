#include <cerrno>
#include <ctime>

#include "platform_api.h"
#include "posix_monotonic.h"

void Sleep(DWORD milliseconds) {
    timespec wanted = oxak7::posix::ToTimespec(static_cast<std::uint64_t>(milliseconds) * 1000000u);
    timespec rest{};
    // A signal cuts nanosleep short: sleep what is left.
    while (nanosleep(&wanted, &rest) != 0 && errno == EINTR) wanted = rest;
}

std::uint64_t MillisecondClock() { return oxak7::posix::MonotonicNanoseconds() / 1000000u; }
