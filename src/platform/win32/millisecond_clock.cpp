/*
 * Reads the performance counter and its frequency on each call and converts the reading to
 * milliseconds.
 */
#include "counter_milliseconds.h"
#include "platform_api.h"

std::uint64_t MillisecondClock() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return CounterToMilliseconds(static_cast<std::uint64_t>(now.QuadPart),
                                 static_cast<std::uint64_t>(frequency.QuadPart));
}
