/*
 * Sends frames on the workspace's port. Each send first waits the inter-frame gap, then writes the
 * frame in a single port write. A failed or short write yields kFrameFailed. SendDupDLE leaves the
 * doubled payload in the caller's buffer.
 */
#include <cstring>

#include "control_bytes.h"
#include "frame_primitives.h"
#include "handle_field.h"
#include "port_services.h"

namespace oxak7 {
namespace {

std::int32_t WriteFrame(const std::uint8_t* data, std::int32_t length, const Workspace& workspace) {
    std::uint32_t written = 0;
    const std::int32_t rc =
        PortWrite(FieldToHandle(workspace.portHandle), data, static_cast<std::uint32_t>(length), &written);
    return rc == kPortOk && written == static_cast<std::uint32_t>(length) ? kFrameOk : kFrameFailed;
}

}  // namespace

std::int32_t Send(const std::uint8_t* data, std::int32_t length, const Workspace& workspace) {
    if (length < 0) return kFrameFailed;
    PauseInterFrameGap(workspace);
    return WriteFrame(data, length, workspace);
}

std::int32_t SendDupDLE(std::uint8_t* data, std::int32_t length, std::int32_t room, const Workspace& workspace) {
    // If every byte is a DLE, the payload doubles, so length may not exceed room / 2; room 31
    // allows length 15.
    if (length < 0 || room < 0 || length > room / 2) return kFrameFailed;
    PauseInterFrameGap(workspace);
    std::int32_t i = 0;
    while (i < length) {
        if (data[i] != kDle) {
            ++i;
            continue;
        }
        // The tail moves one place right; stepping i past both DLEs keeps the inserted one from
        // being doubled again.
        std::memmove(data + i + 2, data + i + 1, static_cast<std::size_t>(length - i - 1));
        data[i + 1] = kDle;
        ++length;
        i += 2;
    }
    return WriteFrame(data, length, workspace);
}

std::int32_t SendDleAck(Workspace& workspace) {
    workspace.transmit[0] = kDle;
    workspace.transmit[1] = kAck;
    return Send(workspace.transmit, 2, workspace);
}

}  // namespace oxak7
