// What every scenario of the Windows test host works with: OXAK7.DLL as a
// host loads it (through the host kit), and the lines that its err() calls
// left through KORVEX.DLL.
#ifndef OXAK7_TESTS_WINE_HOST_CONTEXT_H
#define OXAK7_TESTS_WINE_HOST_CONTEXT_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "oxak7/oxak7.h"

namespace wine_host {

using oxak7::hostkit::OxaMainFunction;

struct HostContext {
    oxak7::hostkit::DriverLibrary driver;
    HMODULE library = nullptr;            // the driver's module
    OxaMainFunction byName = nullptr;     // OxaMain found by name
    OxaMainFunction byOrdinal = nullptr;  // the export at ordinal 1
    std::string port = "COM1";            // the serial scenarios' port name
    // The lines of the calls made through Call(), as KORVEX.DLL wrote them.
    oxak7::hostkit::LogCapture log{4096};
    // The one station of the serial scenarios: its workspace stays at this
    // address from ColdStart until EndOxa, as a host keeps it.
    alignas(8) unsigned char workspace[OXA_WORKSPACE_SIZE] = {};
};

// Calls OxaMain as a host does: through the export found by name, with the
// driver's lines kept in the context's log.
std::int32_t Call(HostContext& context, OxaRequest& request);

// The lines err() wrote since the last call, each "[level] text\n".
std::string TakeLog(HostContext& context);

}  // namespace wine_host

#endif
