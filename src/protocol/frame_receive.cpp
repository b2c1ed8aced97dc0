#include "control_bytes.h"
#include "frame_primitives.h"
#include "host_log.h"
#include "port_services.h"

namespace oxak7 {

std::int32_t Receive(std::uint8_t* destination, std::int32_t& count, HANDLE port) {
    if (count < 0) {
        count = 0;
        return kFrameFailed;
    }
    std::uint32_t got = 0;
    const std::int32_t rc = PortRead(port, destination, static_cast<std::uint32_t>(count), &got);
    if (rc == kPortOk && got == static_cast<std::uint32_t>(count)) return kFrameOk;
    count = static_cast<std::int32_t>(got);
    return kFrameFailed;
}

// Raw bytes are read directly behind the bytes already collapsed (behind a
// DLE that still waits for its partner, if any) and collapsed in place. Each
// read asks only for the payload bytes still missing, so nothing behind the
// payload is taken from the line.
std::int32_t ReceiveDupDLE(std::uint8_t* destination, std::int32_t& count, std::int32_t room, HANDLE port) {
    if (count < 0 || room < 1 || count > room - 1) return kFrameUnexpected;
    std::int32_t collapsed = 0;
    bool dlePending = false;
    do {
        const std::int32_t held = collapsed + (dlePending ? 1 : 0);
        const std::int32_t missing = count - collapsed;
        std::uint32_t got = 0;
        if (PortRead(port, destination + held, static_cast<std::uint32_t>(missing), &got) != kPortOk)
            return kFrameUnexpected;
        const std::int32_t end = held + static_cast<std::int32_t>(got);
        if (got < static_cast<std::uint32_t>(missing)) {
            count = end;
            return kFrameUnexpected;
        }
        std::int32_t next = collapsed;  // the first raw byte not yet examined
        dlePending = false;
        while (next < end) {
            if (destination[next] != kDle) {
                destination[collapsed++] = destination[next++];
            } else if (next + 1 == end) {
                destination[collapsed] = kDle;  // decided by the next read
                dlePending = true;
                break;
            } else if (destination[next + 1] == kDle) {
                destination[collapsed++] = kDle;
                next += 2;
            } else {
                err(kLogTrace, "OXAK7> ReceiveDupDLE() error reading duplicated DLE");
                return kFrameUnexpected;
            }
        }
    } while (collapsed < count);
    return kFrameOk;
}

}  // namespace oxak7
