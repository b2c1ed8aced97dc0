/*
 * Opens a serial device for exclusive read and write and configures it. Line settings and option
 * flags go into the DCB read from the device, the read time-out is set to one second, and the
 * queues are sized. The null device and an option word of 0 skip configuration, and each later
 * failure closes the handle and returns its own code.
 */
#include <cstring>

#include "port_services.h"

namespace oxak7 {
namespace {

constexpr DWORD kOpeningReadTimeoutMs = 1000;
constexpr DWORD kQueueSize = 1200;
// Bytes with parity errors are not replaced; the error character is set
// all the same, as the line has always been configured.
constexpr char kErrorChar = static_cast<char>(0xFC);

// Only the low byte of each setting is taken; parity checking is switched on for any non-zero
// parity and otherwise left as the device had it.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits & 0xFF);
    dcb.Parity = static_cast<BYTE>(settings.parity & 0xFF);
    dcb.StopBits = static_cast<BYTE>(settings.stopBits & 0xFF);
    if (settings.parity != 0) dcb.fParity = 1;
}

// A group with none of its flags set stays as the device had it; e.g. kStationOptionFlags 0x0303
// turns DTR and RTS on and sets no flow control.
void ApplyOptionFlags(DCB& dcb, std::uint16_t flags) {
    if (flags & kOptionDtrOn) {
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    } else if (flags & kOptionDtrHandshake) {
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    }

    if (flags & kOptionRtsOn) {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    } else if (flags & kOptionRtsHandshake) {
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (flags & kOptionRtsToggle) {
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    }

    if (flags & kOptionCtsFlow) {
        dcb.fOutxCtsFlow = 1;
    } else if (flags & kOptionDsrFlow) {
        dcb.fOutxDsrFlow = 1;
    } else if (flags & kOptionDsrSensitivity) {
        dcb.fDsrSensitivity = 1;
    }
}

}  // namespace

std::int32_t PortOpen(const char* name, const LineSettings& settings, std::uint16_t optionFlags, HANDLE* handleOut) {
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    *handleOut = handle;
    if (handle == INVALID_HANDLE_VALUE) return kPortOpenFailed;
    if (std::strcmp(name, kNullDeviceName) == 0) return kPortOk;

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        return kPortNotCommDevice;
    }
    // An option word of 0 leaves the device state, line settings and time-outs as found.
    if (optionFlags == 0) return kPortOk;

    ApplyLineSettings(dcb, settings);

    // Reads wait at most 1000 ms in total, whatever their length, and writes get no time-out;
    // PortSetTimeout later changes only this read constant.
    COMMTIMEOUTS timeouts = {0, 0, kOpeningReadTimeoutMs, 0, 0};
    if (!SetCommTimeouts(handle, &timeouts)) {
        CloseHandle(handle);
        return kPortOpenFailed;
    }

    dcb.ErrorChar = kErrorChar;
    dcb.fErrorChar = 0;
    ApplyOptionFlags(dcb, optionFlags);
    if (!SetCommState(handle, &dcb)) {
        CloseHandle(handle);
        return kPortStateRefused;
    }

    SetupComm(handle, kQueueSize, kQueueSize);
    return kPortOk;
}

std::int32_t PortClose(HANDLE handle) { return CloseHandle(handle) ? kPortOk : kPortSystemFailed; }

}  // namespace oxak7
