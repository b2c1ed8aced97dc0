// Reads of words, bits and blocks from a PLC data block.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleRead(const OxaRequest* request);  // command 5
std::int32_t BlockRead(const OxaRequest* request);   // command 6

}  // namespace oxak7
