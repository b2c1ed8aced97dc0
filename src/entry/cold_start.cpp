/*
 * Lays out a station's workspace from the ColdStart record, reads the station's initialization
 * file, and opens the port only when the record asks for it. Every field is reset before
 * ReadInitFile runs. The port is then opened from the settings held in workspace.port, not
 * directly from the record.
 */
#include "handle_field.h"
#include "host_log.h"
#include "init_file.h"
#include "lifecycle.h"
#include "port_name.h"
#include "port_services.h"

namespace oxak7 {

std::int32_t ColdStart(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    const StartParams& params = *static_cast<const StartParams*>(request->params);

    workspace.readTimeout = params.readTimeout;
    // A fresh block, or one whose port CloseCom closed: nothing to close here.
    workspace.portHandle = 0;
    CopyPortName(workspace.port.portName, params.portName);
    workspace.port.line = params.line;
    workspace.port.optionFlags = kStationOptionFlags;
    workspace.ifg = 0;
    ReadInitFile(request);

    if (params.openFlag == 0) return OXA_DONE;

    const char* name = workspace.port.portName;
    const std::uint32_t handle = OpenCom(workspace.port);
    if (handle == 0) {
        err(kLogTrace, "OXAK7> ColdStart() unable to open %s port", name);
        return OXA_NOT_DONE;
    }
    err(kLogTrace, "OXAK7> ColdStart() port %s opened, file handle %u", name, static_cast<unsigned>(handle));
    workspace.portHandle = handle;
    // The time-out is taken from the record, not from the workspace. If setting it fails, the
    // driver only logs a warning and the start still succeeds.
    if (PortSetTimeout(FieldToHandle(handle), params.readTimeout) == 0) {
        err(kLogTrace, "OXAK7> ColdStart() warning, error setting timeout");
    }
    PortFlushInput(FieldToHandle(handle));
    return OXA_DONE;
}

}  // namespace oxak7
