// What every scenario of the Windows test host works with: OXAK7.DLL as a
// host loads it, and the lines that its err() calls left through KORVEX.DLL.
#ifndef OXAK7_TESTS_WINE_HOST_CONTEXT_H
#define OXAK7_TESTS_WINE_HOST_CONTEXT_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "oxak7/oxak7.h"

namespace wine_host {

using OxaMainFunction = std::int32_t(__stdcall*)(OxaRequest*);

struct HostContext {
    HMODULE library = nullptr;
    OxaMainFunction byName = nullptr;
    OxaMainFunction byOrdinal = nullptr;
    std::string port = "COM1";  // the serial scenarios' port name
    std::string logPath;        // the file KORVEX.DLL appends err()'s lines to
    std::size_t logRead = 0;    // how much of it the scenarios have taken
    // The one station of the serial scenarios: its workspace stays at this
    // address from ColdStart until EndOxa, as a host keeps it.
    alignas(8) unsigned char workspace[OXA_WORKSPACE_SIZE] = {};
};

// Calls OxaMain as a host does: through the export found by name.
std::int32_t Call(HostContext& context, OxaRequest& request);

// The lines err() wrote since the last call, each "[level] text\n".
std::string TakeLog(HostContext& context);

}  // namespace wine_host

#endif
