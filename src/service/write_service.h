// Writes of a word, or of one bit of a word, into a PLC data block.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleWrite(const OxaRequest* request);  // command 7

}  // namespace oxak7
