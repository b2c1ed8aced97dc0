/*
 * Runs the shared text parse on the GateAddress the request points to and judges the result only
 * if that parse accepts it. A whole-word address (bit number -1) is checked against the word gate
 * types, a single bit against type 6, and a block against its size limit. A refusal from Parse has
 * already been logged there, so these functions return without logging a second line.
 */
#include "address_parser.h"

#include "address_text.h"
#include "host_log.h"

namespace oxak7 {
namespace {

constexpr std::int32_t kBitGateType = 6;
constexpr std::int32_t kLargestBlock = 255;

bool IsWordGateType(std::int32_t gateType) {
    switch (gateType) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5: return true;
        default: return false;
    }
}

GateAddress& AddressOf(const OxaRequest* request) { return *static_cast<GateAddress*>(request->params); }

}  // namespace

std::int32_t SingleParse(const OxaRequest* request) {
    GateAddress& address = AddressOf(request);
    if (Parse(address) != kParseAccepted) return OXA_NOT_DONE;

    if (address.bitNumber == kWholeWord) {
        if (IsWordGateType(address.gateType)) return OXA_DONE;
        err(kLogTrace, "OXAK7> SingleParse() Gate type should be analog 16-bit");
        return OXA_NOT_DONE;
    }
    if (address.gateType == kBitGateType) return OXA_DONE;
    err(kLogTrace, "OXAK7> SingleParse() Gate type should be DIGITAL");
    return OXA_NOT_DONE;
}

std::int32_t BlockParse(const OxaRequest* request) {
    GateAddress& address = AddressOf(request);
    if (Parse(address) != kParseAccepted) return OXA_NOT_DONE;

    if (address.bitNumber != kWholeWord) {
        err(kLogTrace, "OXAK7> BlockParse() digital gates not allowed as block");
        return OXA_NOT_DONE;
    }
    // Both ends are allowed: a blockSize of 0 or 255 passes, while -1 or 256 is refused.
    if (address.blockSize < 0 || address.blockSize > kLargestBlock) {
        err(kLogTrace, "OXAK7> BlockParse() block size out of range (0-255)");
        return OXA_NOT_DONE;
    }
    return OXA_DONE;
}

}  // namespace oxak7
