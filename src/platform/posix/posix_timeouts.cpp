// Get/SetCommTimeouts keep a port's time-outs in its table entry; ReadFile
// and WriteFile apply them. Like Windows, they refuse a device that is not
// a communications device (the null device, a regular file).
#include <cerrno>

#include "platform_api.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

namespace {

PortEntry* TerminalEntry(HANDLE handle) {
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    if (entry != nullptr && !entry->isTerminal) {
        errno = ENOTTY;
        return nullptr;
    }
    return entry;
}

}  // namespace

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    PortEntry* entry = TerminalEntry(handle);
    if (entry == nullptr || timeouts == nullptr) return FALSE;
    *timeouts = entry->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    PortEntry* entry = TerminalEntry(handle);
    if (entry == nullptr || timeouts == nullptr) return FALSE;
    entry->timeouts = *timeouts;
    return TRUE;
}
