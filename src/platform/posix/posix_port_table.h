// What the POSIX layer remembers about each open port. Windows keeps a
// port's time-outs and the DCB fields that have no termios counterpart in the
// device; here they live in a fixed table indexed by file descriptor, so no
// memory is allocated. A handle is the descriptor plus one: never 0 (the
// workspace's "no port") and never INVALID_HANDLE_VALUE, and it fits the
// workspace's 32-bit field.
//
// Threads: each station uses its own port on its own thread. An entry is
// written only by the thread that owns the port; a descriptor number is
// handed out again only after close(), and the entry is released before
// that, so two threads never share an entry.
#pragma once

#include <atomic>

#include "platform_api.h"

namespace oxak7::posix {

inline constexpr int kMaxDescriptors = 4096;

struct PortEntry {
    std::atomic<bool> inUse{false};
    bool isTerminal = false;
    // A pseudo-terminal keeps neither parity nor character size.
    bool isPseudoTerminal = false;
    COMMTIMEOUTS timeouts{};
    // The last DCB that SetCommState accepted; GetCommState starts from it
    // and fills in what the terminal itself reports.
    bool hasDcb = false;
    DCB dcb{};
};

// The entry of an open handle, or nullptr (errno EBADF) for anything else.
PortEntry* EntryFor(HANDLE handle, int* fd);
// Claims the entry of a freshly opened descriptor; false when the
// descriptor does not fit the table.
bool ClaimEntry(int fd, bool isTerminal, bool isPseudoTerminal);
void ReleaseEntry(int fd);
HANDLE HandleForDescriptor(int fd);

}  // namespace oxak7::posix
