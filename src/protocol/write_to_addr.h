// The memory write (function 0x03): one word into the PLC's memory. Its log
// lines carry the name of the write service, DoWrite.
#pragma once

#include <cstdint>

#include "workspace.h"

namespace oxak7 {

// Writes value at the word address. r, the caller's attempt number, appears
// only in log lines. Returns 0 when the PLC took the word and the closing
// exchange is complete, 1 for an unexpected reply, or the code of the
// failing primitive.
std::int32_t WriteToAddr(std::uint16_t address, std::uint16_t value, Workspace& workspace, std::uint16_t r);

}  // namespace oxak7
