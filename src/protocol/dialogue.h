// Small steps that every transaction's dialogue is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "frame_primitives.h"

namespace oxak7 {

// Sends a one-byte frame built at the start of the transmit area.
inline std::int32_t SendByte(std::uint8_t byte, Workspace& workspace) {
    workspace.transmit[0] = byte;
    return Send(workspace.transmit, 1, workspace);
}

// Receives a control reply of as many bytes as expected at the start of the
// receive area.
inline std::int32_t ReceiveReply(std::initializer_list<std::uint8_t> expected, Workspace& workspace, HANDLE port) {
    std::int32_t count = static_cast<std::int32_t>(expected.size());
    return Receive(workspace.receive, count, port);
}

// True when the reply at the start of the receive area is exactly these bytes.
inline bool ReplyIs(std::initializer_list<std::uint8_t> expected, const Workspace& workspace) {
    std::size_t i = 0;
    for (std::uint8_t byte : expected)
        if (workspace.receive[i++] != byte) return false;
    return true;
}

}  // namespace oxak7
