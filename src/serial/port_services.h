// The serial port services: the only code that touches the serial device.
// Every service is synchronous and returns a code of this module's own
// (PortSetTimeout returns a value); none of them logs.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"
#include "platform_api.h"

namespace oxak7 {

enum PortResult : std::int32_t {
    kPortOk = 0,
    kPortOpenFailed = 1,     // PortOpen: open or time-outs failed; PortFlushInput: last read failed
    kPortShortWrite = 2,     // PortWrite: fewer bytes written than asked
    kPortNotCommDevice = 4,  // PortOpen: the device state cannot be read
    kPortStateRefused = 5,   // PortOpen: the new device state was refused
    kPortSystemFailed = 7,   // PortClose, PortWrite, PortRead; PortRead also: nothing within the time-out
};

// Option flags of a port (the PortConfig word). Each group takes the first
// of its tests that holds.
inline constexpr std::uint16_t kOptionDtrOn = 0x0001 | 0x0100;
inline constexpr std::uint16_t kOptionDtrHandshake = 0x8000;
inline constexpr std::uint16_t kOptionRtsOn = 0x0002 | 0x0200;
inline constexpr std::uint16_t kOptionRtsHandshake = 0x1000;
inline constexpr std::uint16_t kOptionRtsToggle = 0x2000;
inline constexpr std::uint16_t kOptionCtsFlow = 0x0010;
inline constexpr std::uint16_t kOptionDsrFlow = 0x0020;
inline constexpr std::uint16_t kOptionDsrSensitivity = 0x4000;
// What every station uses: DTR on, RTS on, no flow control.
inline constexpr std::uint16_t kStationOptionFlags = 0x0303;

// The null device: opens, but its state is neither read nor changed.
inline constexpr char kNullDeviceName[] = "NUL";

std::int32_t PortOpen(const char* name, const LineSettings& settings, std::uint16_t optionFlags, HANDLE* handleOut);
std::int32_t PortClose(HANDLE handle);
// timeout in units of 10 ms. Returns the previous read time-out in units of
// 10 ms (rounded down), or 0 when the time-outs cannot be read or written.
std::int32_t PortSetTimeout(HANDLE handle, std::int32_t timeout);
std::int32_t PortFlushInput(HANDLE handle);
std::int32_t PortBreak(std::uint32_t milliseconds, HANDLE handle);
std::int32_t PortWrite(HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* writtenOut);
// Reads exactly count bytes; every request waits at most one read time-out.
std::int32_t PortRead(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* receivedOut);

}  // namespace oxak7
