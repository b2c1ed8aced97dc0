#include <cstring>

#include "handle_field.h"
#include "host_log.h"
#include "lifecycle.h"
#include "port_name.h"
#include "port_services.h"

namespace oxak7 {
namespace {
// Read time-outs that leave the station's value as it is.
constexpr std::int32_t kKeepTimeout = 0;
constexpr std::int32_t kKeepTimeoutToo = -1;
}  // namespace

std::int32_t ChangeOxaParams(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    const ChangeParams& params = *static_cast<const ChangeParams*>(request->params);

    if (params.readTimeout != kKeepTimeout && params.readTimeout != kKeepTimeoutToo) {
        workspace.readTimeout = params.readTimeout;
    }

    char name[OXA_PORT_NAME_SIZE];
    CopyPortName(name, params.portName);
    // Another device: the old one is closed first. A failed close does not
    // stop the change; the new handle then replaces the old one.
    if (std::strncmp(name, workspace.port.portName, OXA_PORT_NAME_SIZE) != 0 && workspace.portHandle != 0) {
        CloseCom(request);
    }
    std::memcpy(workspace.port.portName, name, OXA_PORT_NAME_SIZE);
    if (params.line.baudRate != 0) workspace.port.line = params.line;

    const std::uint32_t handle = OpenCom(workspace.port);
    if (handle == 0) {
        err(kLogTrace, "OXAK7> ChangeOxaParams() exited 2");
        return OXA_FAILED;
    }
    workspace.portHandle = handle;
    PortSetTimeout(FieldToHandle(handle), workspace.readTimeout);
    return OXA_DONE;
}

}  // namespace oxak7
