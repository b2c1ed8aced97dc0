// GetCommState, SetCommState and SetupComm on termios. The line is always
// raw: no echo, no line editing, no translation of bytes, no signals, no
// software flow control, and the modem status lines do not block reading
// (CLOCAL). Received bytes are never checked for parity, so a byte with a
// parity error is passed on unchanged, as with fErrorChar cleared.
//
// SetCommState refuses what termios cannot do: a baud rate that termios
// does not offer, data bits outside 5..8, an unknown parity, one and a half
// stop bits, XON/XOFF flow control, DSR flow control or sensitivity, DTR
// handshake, RTS toggle, replacement of bad or null bytes. CTS/RTS flow
// control is CRTSCTS (Linux knows only the two together). DTR and RTS held
// on or off go through the modem-control ioctls; pseudo-terminals refuse
// those with ENOTTY, which is tolerated, or no station could run on one.
//
// The settings are read back after they are set: a USB adapter's driver
// drops what it cannot do (mark and space parity, five data bits, rates it
// does not offer) and still reports success. A setting that the device did
// not take fails SetCommState, as on Windows, and the device gets its
// previous settings back. Only a pseudo-terminal is excused for parity and
// character size, which it never keeps (when those were all that a request
// would change, the system even reports EINVAL).
#include <sys/ioctl.h>
#include <termios.h>
#include <cerrno>
#include <cstring>

#include "posix_comm_state.h"
#include "posix_device_calls.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

namespace {

struct BaudRate {
    DWORD rate;
    speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(DWORD rate, speed_t* code) {
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate == rate) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

DWORD RateFor(speed_t code) {
    for (const BaudRate& entry : kBaudRates)
        if (entry.code == code) return entry.rate;
    return 0;
}

bool SetCharacterSize(termios& tio, BYTE byteSize) {
    tcflag_t size;
    switch (byteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
    return true;
}

bool SetParity(termios& tio, BYTE parity) {
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
        case NOPARITY: return true;
        case ODDPARITY: tio.c_cflag |= PARENB | PARODD; return true;
        case EVENPARITY: tio.c_cflag |= PARENB; return true;
        case MARKPARITY: tio.c_cflag |= PARENB | CMSPAR | PARODD; return true;
        case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; return true;
        default: return false;
    }
}

bool SetStopBits(termios& tio, BYTE stopBits) {
    switch (stopBits) {
        case ONESTOPBIT: tio.c_cflag &= ~CSTOPB; return true;
        case TWOSTOPBITS: tio.c_cflag |= CSTOPB; return true;
        default: return false;  // one and a half stop bits do not exist in termios
    }
}

bool AsksForWhatTermiosCannotDo(const DCB& dcb) {
    return dcb.fOutX || dcb.fInX || dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fErrorChar || dcb.fNull ||
           dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE;
}

void MakeRaw(termios& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
                     IXOFF | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

// Holds a modem line on or off. ENOTTY and EINVAL come from devices without
// modem lines (pseudo-terminals) and are not failures.
bool HoldModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

}  // namespace

namespace oxak7::posix {

void TermiosToDcb(const termios& tio, DCB& state) {
    state.DCBlength = sizeof(DCB);
    state.BaudRate = RateFor(cfgetospeed(&tio));
    state.fBinary = 1;
    switch (tio.c_cflag & CSIZE) {
        case CS5: state.ByteSize = 5; break;
        case CS6: state.ByteSize = 6; break;
        case CS7: state.ByteSize = 7; break;
        default: state.ByteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB)) {
        state.Parity = NOPARITY;
    } else if (tio.c_cflag & CMSPAR) {
        state.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        state.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    state.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    state.fOutX = 0;
    state.fInX = 0;
    state.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    state.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    state.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    if (state.fOutxCtsFlow) state.fRtsControl = RTS_CONTROL_HANDSHAKE;
}

bool DcbToTermios(const DCB& dcb, termios& tio) {
    speed_t speed;
    if (!SpeedFor(dcb.BaudRate, &speed) || AsksForWhatTermiosCannotDo(dcb)) return false;
    termios wanted = tio;
    MakeRaw(wanted);
    if (!SetCharacterSize(wanted, dcb.ByteSize) || !SetParity(wanted, dcb.Parity) || !SetStopBits(wanted, dcb.StopBits))
        return false;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        wanted.c_cflag |= CRTSCTS;
    } else {
        wanted.c_cflag &= ~CRTSCTS;
    }
    cfsetispeed(&wanted, speed);
    cfsetospeed(&wanted, speed);
    tio = wanted;
    return true;
}

std::uint64_t LineNanoseconds(const termios& tio, std::uint32_t bytes) {
    const DWORD rate = RateFor(cfgetospeed(&tio));
    if (rate == 0) return 0;
    DCB framing{};
    TermiosToDcb(tio, framing);
    const std::uint64_t bitsPerByte =
        1u + framing.ByteSize + (framing.Parity != NOPARITY ? 1u : 0u) + (framing.StopBits == TWOSTOPBITS ? 2u : 1u);
    return bitsPerByte * bytes * 1000000000u / rate;
}

}  // namespace oxak7::posix

namespace {

constexpr tcflag_t kPseudoTerminalFraming = PARENB | PARODD | CMSPAR | CSIZE;
constexpr tcflag_t kSpeedBits = CBAUD | CBAUDEX | CIBAUD;  // compared as speeds

// True when the device holds everything asked for, apart from the excused
// bits of the control flags.
bool Holds(const termios& now, const termios& wanted, tcflag_t excused) {
    const tcflag_t ignored = excused | kSpeedBits;
    return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag && now.c_lflag == wanted.c_lflag &&
           (now.c_cflag & ~ignored) == (wanted.c_cflag & ~ignored) && cfgetispeed(&now) == cfgetispeed(&wanted) &&
           cfgetospeed(&now) == cfgetospeed(&wanted) && std::memcmp(now.c_cc, wanted.c_cc, sizeof now.c_cc) == 0;
}

// Sets the terminal and reads it back; false (errno EINVAL) when the device
// did not take all of it.
bool Apply(int fd, const termios& wanted, bool isPseudoTerminal) {
    // EINVAL may only mean that nothing could be changed: the read-back decides.
    if (Device().setAttributes(fd, &wanted) != 0 && errno != EINVAL) return false;
    termios now{};
    if (Device().getAttributes(fd, &now) != 0) return false;
    if (Holds(now, wanted, isPseudoTerminal ? kPseudoTerminalFraming : 0)) return true;
    errno = EINVAL;
    return false;
}

}  // namespace

BOOL GetCommState(HANDLE handle, DCB* dcb) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    termios tio{};
    if (entry == nullptr || dcb == nullptr || Device().getAttributes(fd, &tio) != 0) return FALSE;

    DCB state = entry->hasDcb ? entry->dcb : DCB{};
    TermiosToDcb(tio, state);
    if (!entry->hasDcb) state.fParity = state.Parity != NOPARITY;
    // DTR and RTS as the modem lines show them; a device without modem
    // lines (a pseudo-terminal) reports them held on until they are set.
    int lines = 0;
    const bool haveLines = ioctl(fd, TIOCMGET, &lines) == 0;
    if (haveLines) {
        state.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        if (!state.fOutxCtsFlow) state.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    } else if (!entry->hasDcb) {
        state.fDtrControl = DTR_CONTROL_ENABLE;
        if (!state.fOutxCtsFlow) state.fRtsControl = RTS_CONTROL_ENABLE;
    }
    *dcb = state;
    return TRUE;
}

BOOL SetCommState(HANDLE handle, DCB* dcb) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    termios before{};
    if (entry == nullptr || dcb == nullptr || Device().getAttributes(fd, &before) != 0) return FALSE;
    termios tio = before;
    if (!DcbToTermios(*dcb, tio)) {
        errno = EINVAL;
        return FALSE;
    }
    if (!Apply(fd, tio, entry->isPseudoTerminal)) {
        const int error = errno;
        Device().setAttributes(fd, &before);  // nothing half applied
        errno = error;
        return FALSE;
    }

    if (!HoldModemLine(fd, TIOCM_DTR, dcb->fDtrControl == DTR_CONTROL_ENABLE)) return FALSE;
    if (!(tio.c_cflag & CRTSCTS) && !HoldModemLine(fd, TIOCM_RTS, dcb->fRtsControl == RTS_CONTROL_ENABLE)) return FALSE;

    entry->dcb = *dcb;
    entry->hasDcb = true;
    return TRUE;
}

// The kernel sizes a terminal's queues itself; the request is accepted.
BOOL SetupComm(HANDLE handle, DWORD, DWORD) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    return entry != nullptr && entry->isTerminal ? TRUE : FALSE;
}
