// The driver's commands: one operation per command code, or none.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

using Operation = std::int32_t (*)(const OxaRequest* request);

// The operation for a command code, or nullptr for an empty slot or a code
// beyond the table.
Operation OperationFor(std::uint32_t command);

// Command 10: writing a block of words is not supported.
std::int32_t BlockWrite(const OxaRequest* request);

}  // namespace oxak7
