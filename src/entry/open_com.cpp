/*
 * Opens the port that a station's configuration describes and turns the handle into the
 * workspace's 32-bit field; 0 reports failure, which ReOpenCom checks for.
 */
#include "handle_field.h"
#include "host_log.h"
#include "lifecycle.h"
#include "port_name.h"
#include "port_services.h"

namespace oxak7 {

std::uint32_t OpenCom(const PortConfig& config) {
    char name[OXA_PORT_NAME_SIZE];
    // Copied first, so the name passed on ends in a NUL even when the host's 12 bytes do not.
    CopyPortName(name, config.portName);
    HANDLE handle = nullptr;
    if (PortOpen(name, config.line, config.optionFlags, &handle) != kPortOk) {
        err(kLogAlarm, "OXAK7> OpenCom() exited with error");
        return 0;
    }
    const std::uint32_t field = HandleToField(handle);
    err(kLogTrace, "OXAK7> OpenCom() exited OK, file handle %u", static_cast<unsigned>(field));
    return field;
}

}  // namespace oxak7
