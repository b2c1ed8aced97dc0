// Where a data block lies in the PLC's memory, as the block lookup (0x1A)
// reports it.
#pragma once

#include <cstdint>

namespace oxak7 {

// Every block starts with a header of five words; the length field of the
// header counts them with the block's data words.
inline constexpr std::uint16_t kBlockHeaderWords = 5;

struct BlockLocation {
    std::uint16_t start = 0;   // memory word address of the block's data word 0
    std::uint16_t length = 0;  // header word 5: the block's length in words, header included
};

// The number of data words in the block, or -1 when the length field is
// too small to count the header (a PLC that leaves it empty): unknown.
inline std::int32_t DataWordsOf(const BlockLocation& block) {
    return block.length >= kBlockHeaderWords ? block.length - kBlockHeaderWords : -1;
}

}  // namespace oxak7
