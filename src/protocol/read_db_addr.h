// The data-block address lookup (function 0x1A): where in the PLC's memory a
// data block starts.
#pragma once

#include <cstdint>

#include "block_location.h"
#include "workspace.h"

namespace oxak7 {

// Runs the whole dialogue for data block db (its low 8 bits are sent, the
// whole value is compared with the block number of the reply). block
// receives the block's start word address and its length field once the
// reply has passed its checks. r, the caller's attempt number, appears only
// in log lines. Returns 0, 1 for an unexpected frame, or the code of the
// failing primitive.
std::int32_t ReadDBAddr(std::int32_t db, BlockLocation& block, Workspace& workspace, std::uint16_t r);

}  // namespace oxak7
