// What the read and write services share: the attempt schedule and the
// arithmetic on PLC words and addresses.
#pragma once

#include <algorithm>
#include <cstdint>

#include "block_location.h"

namespace oxak7 {

inline constexpr std::uint16_t kAttempts = 5;
inline constexpr std::uint32_t kRecoveryBreakMs = 550;

// A word address inside the data block, added to the block's start address;
// the sum wraps around at 16 bits.
inline std::uint16_t MemoryAddress(std::uint16_t blockStart, std::int32_t wordAddress) {
    return static_cast<std::uint16_t>(blockStart + static_cast<std::uint16_t>(wordAddress));
}

// The first of count words from wordAddress on that does not lie inside
// the block, or -1 when all of them do or the block's length is unknown.
// The word address counts with its low 16 bits, as in MemoryAddress.
inline std::int32_t FirstWordPastEnd(const BlockLocation& block, std::int32_t wordAddress, std::int32_t count) {
    const std::int32_t words = DataWordsOf(block);
    const std::int32_t first = static_cast<std::uint16_t>(wordAddress);
    if (words < 0 || count <= 0 || first + count <= words) return -1;
    return std::max(first, words);
}

// The word's bit of value 2 to the power bit; a 16-bit word has no other
// bits, so any other number selects none.
inline std::uint16_t BitMask(std::int32_t bit) {
    return bit >= 0 && bit <= 15 ? static_cast<std::uint16_t>(1u << bit) : 0;
}

inline std::uint16_t WordAt(const std::uint8_t* highByteFirst) {
    return static_cast<std::uint16_t>(highByteFirst[0] << 8 | highByteFirst[1]);
}

}  // namespace oxak7
