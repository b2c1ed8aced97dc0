// The two address checks the host runs when it defines a gate. Both parse
// the gate's address text (see address_text.h: DDDWWWBB, at most 11
// characters; a longer text is cut to its first 11 characters) into the
// GateAddress record, then judge the gate:
//   SingleParse  a whole word needs gate type 0, 1, 2, 4 or 5, a bit needs 6
//   BlockParse   whole words only, block size 0..255; gate type not read
// Each returns OXA_DONE when accepted, OXA_NOT_DONE after one log line.
// Neither touches the workspace or the port.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleParse(const OxaRequest* request);  // command 3, SingleAddressParser
std::int32_t BlockParse(const OxaRequest* request);   // command 4, BlockAddressParser

}  // namespace oxak7
