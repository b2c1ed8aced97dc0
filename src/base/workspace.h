// A station's workspace: the 596-byte block the host allocates and hands in
// with every request. The driver keeps all of a station's state here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

inline constexpr int kTransmitAreaSize = 32;
inline constexpr int kReceiveAreaSize = 522;

// What a station keeps about its serial port.
struct PortConfig {
    char portName[OXA_PORT_NAME_SIZE];
    LineSettings line;
    std::uint16_t optionFlags;
};

struct Workspace {
    std::int32_t readTimeout;  // units of 10 ms
    std::uint32_t portHandle;  // 0: no port open
    PortConfig port;
    std::uint8_t transmit[kTransmitAreaSize];
    std::uint8_t receive[kReceiveAreaSize];
    std::uint32_t ifg;           // inter-frame gap, ms
    std::int32_t savedPriority;  // calling thread's priority during a read or write
    std::uint32_t spare;         // never touched
};

static_assert(sizeof(PortConfig) == 22);
static_assert(sizeof(Workspace) == OXA_WORKSPACE_SIZE);
static_assert(offsetof(Workspace, readTimeout) == 0);
static_assert(offsetof(Workspace, portHandle) == 4);
static_assert(offsetof(Workspace, port) == 8);
static_assert(offsetof(Workspace, transmit) == 30);
static_assert(offsetof(Workspace, receive) == 62);
static_assert(offsetof(Workspace, ifg) == 584);
static_assert(offsetof(Workspace, savedPriority) == 588);
static_assert(offsetof(Workspace, spare) == 592);

inline Workspace& WorkspaceOf(const OxaRequest* request) { return *static_cast<Workspace*>(request->workspace); }

}  // namespace oxak7
