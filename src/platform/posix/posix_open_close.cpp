// CreateFileA and CloseHandle for serial devices. Every port is opened for
// reading and writing, without a controlling terminal and non-blocking (so
// the open does not wait for carrier; reads and writes wait with poll).
// A terminal is taken for exclusive use, as share mode 0 does on Windows:
// TIOCEXCL keeps other users out, and an exclusive flock on the descriptor
// also refuses root and a second open within this process, which TIOCEXCL
// alone does not. Other files (the null device) are not locked, so several
// stations may run on "NUL".
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform_api.h"
#include "posix_port_names.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

namespace {

HANDLE Refuse(int fd, int error) {
    if (fd >= 0) close(fd);
    errno = error;
    return INVALID_HANDLE_VALUE;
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
        ioctl(fd, TIOCEXCL);  // the flock above is what counts; this keeps out users that do not lock
    }
    if (!ClaimEntry(fd, isTerminal)) {
        if (isTerminal) ioctl(fd, TIOCNXCL);
        return Refuse(fd, EMFILE);
    }
    return HandleForDescriptor(fd);
}

BOOL CloseHandle(HANDLE handle) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    if (entry == nullptr) return FALSE;
    // The exclusive flag stays on the terminal after close (a pseudo-
    // terminal lives on while its master is open): clear it for the next user.
    if (entry->isTerminal) ioctl(fd, TIOCNXCL);
    ReleaseEntry(fd);
    // Linux releases the descriptor whatever close() reports, and the next
    // open may get its number. A failure here would keep the handle in the
    // station for a retry that could close another station's port, so the
    // close counts as done: FALSE is only for a handle that is not open.
    close(fd);
    return TRUE;
}
