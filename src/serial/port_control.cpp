/*
 * Adjusts the read time-out, empties the input queue and sends a line break on an open serial
 * handle. PortFlushInput borrows PortSetTimeout to read with a short time-out, then puts the old
 * one back.
 */
#include "port_services.h"

namespace oxak7 {
namespace {

constexpr std::int32_t kFlushTimeout = 5;  // 50 ms
constexpr DWORD kFlushChunk = 512;

}  // namespace

std::int32_t PortSetTimeout(HANDLE handle, std::int32_t timeout) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) return 0;
    const DWORD previous = timeouts.ReadTotalTimeoutConstant;
    // Units of 10 ms: 5 asks for 50 ms, and a stored 1000 ms comes back as 100.
    const DWORD wanted = static_cast<DWORD>(timeout) * 10u;
    if (previous != wanted) {
        timeouts.ReadTotalTimeoutConstant = wanted;
        if (!SetCommTimeouts(handle, &timeouts)) return 0;
    }
    return static_cast<std::int32_t>(previous / 10u);
}

std::int32_t PortFlushInput(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status = {};
    // An empty queue returns at once without touching the time-outs; if the status cannot be read,
    // the queue is drained anyway.
    if (ClearCommError(handle, &errors, &status) && status.cbInQue == 0) return kPortOk;

    const std::int32_t saved = PortSetTimeout(handle, kFlushTimeout);
    std::uint8_t discard[kFlushChunk];
    BOOL readOk;
    DWORD got;
    do {
        got = 0;
        // A full 512-byte chunk means more may be waiting; a shorter read, which waits at most 50
        // ms, ends the loop.
        readOk = ReadFile(handle, discard, kFlushChunk, &got, nullptr);
    } while (readOk && got == kFlushChunk);
    // A saved value of 0 cannot be told from a failure, so the 50 ms stays.
    if (saved != 0) PortSetTimeout(handle, saved);
    return readOk ? kPortOk : kPortOpenFailed;
}

std::int32_t PortBreak(std::uint32_t milliseconds, HANDLE handle) {
    SetCommBreak(handle);
    Sleep(milliseconds);
    ClearCommBreak(handle);
    return kPortOk;
}

}  // namespace oxak7
