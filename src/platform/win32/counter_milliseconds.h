// The performance counter's reading in milliseconds. The counter may run at
// the processor's rate (GHz), where counter * 1000 overflows 64 bits after
// some two months of uptime and the clock would jump backwards; whole
// seconds and the remainder are therefore converted apart.
#pragma once

#include <cstdint>

inline std::uint64_t CounterToMilliseconds(std::uint64_t counter, std::uint64_t frequency) {
    if (frequency == 0) return 0;
    const std::uint64_t seconds = counter / frequency;
    const std::uint64_t rest = counter % frequency;  // below frequency, so rest * 1000 fits
    return seconds * 1000u + rest * 1000u / frequency;
}
