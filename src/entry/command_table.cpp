#include "command_table.h"

#include "address_parser.h"
#include "driver_info.h"
#include "lifecycle.h"
#include "read_service.h"
#include "write_service.h"

namespace oxak7 {
namespace {

using enum ParamsNeed;

// A refusal of 1 ("not done") where the command's own refusals are of that
// kind (a start that could not open, an address refused, a port not open);
// 2 ("failed") for the port commands, whose failures are 2, and for
// GetOxaInfo, which cannot deliver its record.
constexpr Command kCommandTable[OXA_COMMAND_SLOTS] = {
    {nullptr, false, kNone, OXA_FAILED},               // 0
    {ColdStart, true, kRecord, OXA_NOT_DONE},          // 1
    {WarmStart, true, kNone, OXA_NOT_DONE},            // 2
    {SingleParse, false, kAddressText, OXA_NOT_DONE},  // 3 SingleAddressParser
    {BlockParse, false, kAddressText, OXA_NOT_DONE},   // 4 BlockAddressParser
    {SingleRead, true, kValueBuffer, OXA_NOT_DONE},    // 5
    {BlockRead, true, kValueBuffer, OXA_NOT_DONE},     // 6
    {SingleWrite, true, kValueBuffer, OXA_NOT_DONE},   // 7
    {nullptr, false, kNone, OXA_FAILED},               // 8
    {nullptr, false, kNone, OXA_FAILED},               // 9
    {BlockWrite, false, kNone, OXA_NOT_DONE},          // 10
    {EndOxa, true, kNone, OXA_FAILED},                 // 11
    {CloseCom, true, kNone, OXA_FAILED},               // 12
    {ReOpenCom, true, kNone, OXA_FAILED},              // 13
    {GetOxaInfo, false, kRecord, OXA_FAILED},          // 14
    {ChangeOxaParams, true, kRecord, OXA_FAILED},      // 15
    {nullptr, false, kNone, OXA_FAILED},               // 16
};

}  // namespace

const Command* CommandFor(std::uint32_t command) {
    if (command >= OXA_COMMAND_SLOTS) return nullptr;
    return &kCommandTable[command];
}

bool HasWhatItNeeds(const Command& command, const OxaRequest& request) {
    if (command.needsWorkspace && request.workspace == nullptr) return false;
    switch (command.params) {
        case kNone: return true;
        case kRecord: return request.params != nullptr;
        case kAddressText:
            return request.params != nullptr && static_cast<const GateAddress*>(request.params)->text != nullptr;
        case kValueBuffer:
            return request.params != nullptr && static_cast<const GateTransfer*>(request.params)->values != nullptr;
    }
    return false;
}

std::int32_t BlockWrite(const OxaRequest*) { return OXA_NOT_DONE; }

}  // namespace oxak7
