// The driver's commands: one operation per command code, or none, with what
// the operation needs from the request before it can run.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

using Operation = std::int32_t (*)(const OxaRequest* request);

// What a command reads through the request's parameter pointer.
enum class ParamsNeed : std::uint8_t {
    kNone,         // reads no parameter record
    kRecord,       // reads or fills the record itself
    kAddressText,  // a GateAddress and the address text it points to
    kValueBuffer,  // a GateTransfer and the value buffer it points to
};

struct Command {
    Operation operation;  // nullptr: an empty slot
    bool needsWorkspace;
    ParamsNeed params;
    std::int32_t refusal;  // the answer when a pointer the command needs is null
};

// The table entry for a command code, or nullptr for a code beyond the table.
const Command* CommandFor(std::uint32_t command);

// True when every pointer that the command reads is there. A host that
// passes a null workspace, record, address text or value buffer gets the
// command's refusal instead of a crash.
bool HasWhatItNeeds(const Command& command, const OxaRequest& request);

// Command 10: writing a block of words is not supported.
std::int32_t BlockWrite(const OxaRequest* request);

}  // namespace oxak7
