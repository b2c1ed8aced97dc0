// A monotonic clock in steps of 1 ms. Only differences of its readings mean
// anything. (The Windows tick count moves in steps of about 16 ms, too coarse
// for the inter-frame gap, so every platform supplies its own.)
#pragma once

#include <cstdint>

std::uint64_t MillisecondClock();
