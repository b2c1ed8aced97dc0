// The Windows test host: loads OXAK7.DLL as a host application does, finds
// OxaMain by name and by ordinal 1, calls it with __stdcall and reads what
// the driver logged through KORVEX.DLL's err().
//
//   oxak7_wine_host.exe [--port NAME] [--list] [group ...]
//
// Groups: "basic" (the default) needs no serial line; "serial", "retry" and
// "soak" drive a station on --port (default COM1), which the run script maps
// onto the pseudo-terminal of a simulator started for that group. Run it in a folder that holds OXAK7.DLL and
// KORVEX.DLL; the serial scenarios also use that folder for the station's
// initialization file.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check_runner.h"
#include "host_context.h"
#include "scenarios.h"

namespace wine_host {

std::int32_t Call(HostContext& context, OxaRequest& request) {
    const oxak7::hostkit::CaptureScope scope(context.log);
    return context.driver.Call(request);
}

std::string TakeLog(HostContext& context) {
    const std::string text = context.log.Dump();
    context.log.Clear();
    return text;
}

namespace {

// KORVEX.DLL's lines go to korvex.log in the current folder, which starts
// empty; the host kit reads them back from there. The line of the kit's own
// GetOxaInfo at loading is made outside any call of a scenario, so it is
// no scenario's.
bool LoadDriver(HostContext& context) {
    char full[MAX_PATH];
    if (GetFullPathNameA("korvex.log", sizeof full, full, nullptr) == 0) return false;
    DeleteFileA(full);
    SetEnvironmentVariableA("KORVEX_LOG", full);

    std::string error;
    if (!context.driver.Load("OXAK7.DLL", error)) {
        std::printf("%s\n", error.c_str());
        return false;
    }
    context.library = static_cast<HMODULE>(context.driver.Handle());
    context.byName = context.driver.OxaMain();
    context.byOrdinal = context.driver.ByOrdinal(1);
    return true;
}

int Usage() {
    std::printf("usage: oxak7_wine_host.exe [--port NAME] [--list] [basic] [serial] [retry] [soak]\n");
    return 2;
}

}  // namespace
}  // namespace wine_host

int main(int argc, char** argv) {
    using namespace wine_host;
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    std::vector<Scenario> table = BasicScenarios();
    for (const auto& group : {SerialScenarios(), RetryScenarios(), SoakScenarios()}) {
        for (const Scenario& scenario : group) table.push_back(scenario);
    }

    HostContext context;
    std::vector<std::string> groups;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--list") {
            ListScenarios(table);
            return 0;
        }
        if (argument == "--port" && i + 1 < argc) {
            context.port = argv[++i];
        } else if (argument == "basic" || argument == "serial" || argument == "retry" || argument == "soak") {
            groups.push_back(argument);
        } else {
            return Usage();
        }
    }
    if (groups.empty()) groups.push_back("basic");

    if (!LoadDriver(context)) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    return RunScenarios(table, groups, context);
}
