// Readings of CLOCK_MONOTONIC, shared by the read and write waits, Sleep and
// the millisecond clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace oxak7::posix {

inline std::uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

inline timespec ToTimespec(std::uint64_t nanoseconds) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000u);
    value.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    return value;
}

}  // namespace oxak7::posix
