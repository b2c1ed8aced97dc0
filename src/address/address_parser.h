// Address texts of gates: DDDWWWBB, data block, word address, bit number.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleParse(const OxaRequest* request);  // command 3, SingleAddressParser
std::int32_t BlockParse(const OxaRequest* request);   // command 4, BlockAddressParser

}  // namespace oxak7
