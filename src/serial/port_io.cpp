/*
 * Moves bytes through an open serial handle: one WriteFile per write, and as many ReadFile
 * requests per read as the exact count needs.
 */
#include "port_services.h"

namespace oxak7 {

std::int32_t PortWrite(HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* writtenOut) {
    DWORD written = 0;
    if (!WriteFile(handle, buffer, count, &written, nullptr)) return kPortSystemFailed;
    if (writtenOut != nullptr) *writtenOut = written;
    return written == count ? kPortOk : kPortShortWrite;
}

std::int32_t PortRead(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* receivedOut) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t total = 0;
    if (receivedOut != nullptr) *receivedOut = 0;
    // A count of 0 still makes one request, which gets nothing and so fails.
    do {
        DWORD got = 0;
        if (!ReadFile(handle, bytes + total, count - total, &got, nullptr)) return kPortSystemFailed;
        if (got == 0) return kPortSystemFailed;  // the read time-out ran out with nothing
        total += got;
        // Updated after every chunk, so on a failure the caller sees how many bytes came first.
        if (receivedOut != nullptr) *receivedOut = total;
    } while (total < count);
    return kPortOk;
}

}  // namespace oxak7
