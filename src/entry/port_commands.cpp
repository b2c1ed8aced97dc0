// The commands that act on a station's port as it is configured: reset it
// with a break, close it, open it again, and end the driver.
#include "ended_flag.h"
#include "handle_field.h"
#include "host_log.h"
#include "lifecycle.h"
#include "port_services.h"

namespace oxak7 {
namespace {
constexpr std::uint32_t kWarmStartBreakMs = 2000;
}  // namespace

std::int32_t WarmStart(const OxaRequest* request) {
    const Workspace& workspace = WorkspaceOf(request);
    if (workspace.portHandle != 0) PortBreak(kWarmStartBreakMs, FieldToHandle(workspace.portHandle));
    err(kLogTrace, "OXAK7> WarmStart()");
    return OXA_DONE;
}

std::int32_t CloseCom(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    if (workspace.portHandle == 0) {
        err(kLogTrace, "OXAK7> CloseCom() exited 0");
        return OXA_DONE;
    }
    if (PortClose(FieldToHandle(workspace.portHandle)) != kPortOk) {
        err(kLogTrace, "OXAK7> CloseCom() exited 2");
        return OXA_FAILED;
    }
    workspace.portHandle = 0;
    err(kLogTrace, "OXAK7> CloseCom() exited 0");
    return OXA_DONE;
}

std::int32_t EndOxa(const OxaRequest* request) {
    // Ended first: whatever the close brings, no later request does anything.
    EndDriver();
    const std::int32_t result = CloseCom(request);
    err(kLogTrace, "OXAK7> EndOxa() exited, %d", static_cast<int>(result));
    return result;
}

std::int32_t ReOpenCom(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    // An open port is not closed first: the device opens once at a time, so
    // reopening it then fails and leaves it as it was.
    const std::uint32_t handle = OpenCom(workspace.port);
    if (handle == 0) {
        err(kLogAlarm, "OXAK7> ReOpenCom() exited 2");
        return OXA_FAILED;
    }
    workspace.portHandle = handle;
    PortSetTimeout(FieldToHandle(handle), workspace.readTimeout);
    err(kLogTrace, "OXAK7> ReOpenCom() exited 0");
    return OXA_DONE;
}

}  // namespace oxak7
