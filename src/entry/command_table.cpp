#include "command_table.h"

#include "address/address_parser.h"
#include "driver_info.h"
#include "lifecycle.h"
#include "service/read_service.h"
#include "service/write_service.h"

namespace oxak7 {
namespace {

constexpr Operation kCommandTable[OXA_COMMAND_SLOTS] = {
    nullptr,          // 0
    ColdStart,        // 1
    WarmStart,        // 2
    SingleParse,      // 3 SingleAddressParser
    BlockParse,       // 4 BlockAddressParser
    SingleRead,       // 5
    BlockRead,        // 6
    SingleWrite,      // 7
    nullptr,          // 8
    nullptr,          // 9
    BlockWrite,       // 10
    EndOxa,           // 11
    CloseCom,         // 12
    ReOpenCom,        // 13
    GetOxaInfo,       // 14
    ChangeOxaParams,  // 15
    nullptr,          // 16
};

}  // namespace

Operation OperationFor(std::uint32_t command) {
    if (command >= OXA_COMMAND_SLOTS) return nullptr;
    return kCommandTable[command];
}

std::int32_t BlockWrite(const OxaRequest*) { return OXA_NOT_DONE; }

}  // namespace oxak7
