// Writes of a word, or of one bit of a word, into a PLC data block.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleWrite(const OxaRequest* request);  // command 7

// Writes slot 1 of the request's value buffer, or sets (slot 1 non-zero) or
// clears one bit of the word as the PLC holds it, in up to five attempts at
// time-critical priority. Returns 0 when written, 1 when the port is not
// open, 2 when every attempt failed or the word does not lie inside the
// data block (then after the one attempt, with nothing written).
std::int32_t DoWrite(const OxaRequest* request);

}  // namespace oxak7
