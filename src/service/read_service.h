// Reads of words, bits and blocks from a PLC data block.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

std::int32_t SingleRead(const OxaRequest* request);  // command 5
std::int32_t BlockRead(const OxaRequest* request);   // command 6

// Runs the read of the request's GateTransfer in up to five attempts at
// time-critical priority. command: 5 single read, 6 block read. Returns 0
// with the value buffer filled, 1 when the port is not open or a block's
// word count is out of range, 2 when every attempt failed or the words do
// not all lie inside the data block (then after the one attempt).
std::int32_t DoRead(const OxaRequest* request, std::int32_t command);

// Moves the words of a successful memory read (data: high byte first) into
// the value buffer. kind: 5 a single read (slot 1, or the selected bit as 0
// or 1), any other low byte a block read (slots 0 to word count - 1).
// The caller makes sure data holds the transfer's word count. Returns 0.
std::int32_t StoreReadData(GateTransfer& transfer, const std::uint8_t* data, std::int32_t kind);

}  // namespace oxak7
