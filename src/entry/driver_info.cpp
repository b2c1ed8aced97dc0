#include "driver_info.h"

#include "host_log.h"
#include "workspace.h"

namespace oxak7 {
namespace {

// A box of code page 437 double lines, 74 columns wide, around one line of
// text; it starts with a backspace and a line feed and ends without one.
#define OXA_DOUBLE_RULE_72                                                                             \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"

constexpr char kBanner[] =
    "\x08\x0A"
    "\xC9" OXA_DOUBLE_RULE_72
    "\xBB\x0A"
    "\xBA"
    "  OXAK7: Siemens S5 135-U        PLC, through programming port (32-bit) "
    "\xBA\x0A"
    "\xC8" OXA_DOUBLE_RULE_72 "\xBC";

#undef OXA_DOUBLE_RULE_72

constexpr char kControllerName[] = "Siemens S5 135-U ";

static_assert(sizeof(kBanner) == 227);
static_assert(sizeof(kControllerName) == 18);

}  // namespace

std::int32_t GetOxaInfo(const OxaRequest* request) {
    DriverInfo& info = *static_cast<DriverInfo*>(request->params);
    info.firstFixed = 70;
    info.controllerName = kControllerName;
    info.banner = kBanner;
    info.workspaceSize = static_cast<std::int32_t>(sizeof(Workspace));
    info.secondFixed = 4;
    info.defaultBaudRate = 9600;
    info.defaultDataBits = 8;
    info.defaultParity = 2;
    info.defaultStopBits = 0;
    info.thirdFixed = 1;
    err(kLogTrace, "OXAK7> GetOxaInfo() exited");
    return OXA_DONE;
}

}  // namespace oxak7
