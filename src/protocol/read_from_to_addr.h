// The memory read (function 0x04): a run of consecutive words from the PLC's
// memory into the receive area.
#pragma once

#include <cstdint>

#include "workspace.h"

namespace oxak7 {

// Offset in the receive area of the first word after a successful read; the
// words follow one another there, high byte first.
inline constexpr int kReadWordsOffset = 5;
// The most words whose reply (count x 2 + 7 bytes) the receive area holds.
inline constexpr int kMaxReadWords = (kReceiveAreaSize - 7) / 2;

// Reads count words from word address start (the low 16 bits of each are
// used). r, the caller's attempt number, appears only in log lines. Returns 0
// with the words in the receive area, 1 for an unexpected frame or a count
// the receive area cannot hold (nothing is sent then), or the code of the
// failing primitive.
std::int32_t ReadFromToAddr(std::uint32_t start, std::uint32_t count, Workspace& workspace, std::uint16_t r);

}  // namespace oxak7
