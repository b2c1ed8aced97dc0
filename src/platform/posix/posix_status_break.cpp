// ClearCommError and the break. The line's error counts are not tracked:
// errors are reported as none, the queues as the kernel counts them.
#include <sys/ioctl.h>
#include <termios.h>

#include "platform_api.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
    int fd = -1;
    if (EntryFor(handle, &fd) == nullptr) return FALSE;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) return FALSE;
    int unsent = 0;
    if (ioctl(fd, TIOCOUTQ, &unsent) != 0) unsent = 0;
    if (errors != nullptr) *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        status->cbInQue = waiting > 0 ? static_cast<DWORD>(waiting) : 0;
        status->cbOutQue = unsent > 0 ? static_cast<DWORD>(unsent) : 0;
    }
    return TRUE;
}

BOOL SetCommBreak(HANDLE handle) {
    int fd = -1;
    return EntryFor(handle, &fd) != nullptr && ioctl(fd, TIOCSBRK) == 0 ? TRUE : FALSE;
}

BOOL ClearCommBreak(HANDLE handle) {
    int fd = -1;
    return EntryFor(handle, &fd) != nullptr && ioctl(fd, TIOCCBRK) == 0 ? TRUE : FALSE;
}
