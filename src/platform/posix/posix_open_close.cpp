// CreateFileA and CloseHandle for serial devices. Every port is opened for
// reading and writing, without a controlling terminal and non-blocking (so
// the open does not wait for carrier; reads and writes wait with poll).
// A terminal is taken for exclusive use, as share mode 0 does on Windows:
// TIOCEXCL keeps other users out, and an exclusive flock on the descriptor
// also refuses root and a second open within this process, which TIOCEXCL
// alone does not. TIOCEXCL stays on the terminal after close while anyone
// else holds it open (also after a killed host), so it is cleared when the
// port closes; the flock ends with the descriptor. Other files (the null
// device) are not locked, so several stations may run on "NUL".
//
// A USB serial adapter holds the bytes it receives until its latency timer
// runs out (16 ms by default), and every reply of the PLC would wait for it.
// The open asks the driver once for low latency; drivers that have no such
// setting (pseudo-terminals, some adapters: ENOTTY, EINVAL) or that ignore
// it are used as they are.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include "platform_api.h"
#include "posix_device_calls.h"
#include "posix_port_names.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

namespace {

HANDLE Refuse(int fd, int error) {
    if (fd >= 0) close(fd);
    errno = error;
    return INVALID_HANDLE_VALUE;
}

void AskForLowLatency(int fd) {
    serial_struct info{};
    if (Device().getSerialInfo(fd, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
    info.flags |= ASYNC_LOW_LATENCY;
    Device().setSerialInfo(fd, &info);  // a refusal leaves the adapter as it was
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    char path[PATH_MAX];
    if (!ResolvePortName(name, path, sizeof path)) return Refuse(-1, ENAMETOOLONG);

    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;

    const bool isTerminal = isatty(fd) != 0;
    if (isTerminal) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(fd, EBUSY);
        Device().setExclusive(fd, true);  // the flock above is what counts; this keeps out users that do not lock
    }
    if (!ClaimEntry(fd, isTerminal, isTerminal && Device().isPseudoTerminal(fd))) {
        if (isTerminal) Device().setExclusive(fd, false);
        return Refuse(fd, EMFILE);
    }
    if (isTerminal) AskForLowLatency(fd);
    return HandleForDescriptor(fd);
}

BOOL CloseHandle(HANDLE handle) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    if (entry == nullptr) return FALSE;
    if (entry->isTerminal) Device().setExclusive(fd, false);
    ReleaseEntry(fd);
    // Linux releases the descriptor whatever close() reports, and the next
    // open may get its number. A failure here would keep the handle in the
    // station for a retry that could close another station's port, so the
    // close counts as done: FALSE is only for a handle that is not open.
    close(fd);
    return TRUE;
}
