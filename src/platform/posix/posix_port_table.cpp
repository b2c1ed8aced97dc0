/*
 * Keeps one entry per descriptor in a static array. HandleForDescriptor adds one, and EntryFor
 * subtracts it and checks that the slot is in use. ClaimEntry runs after open and before the
 * handle is used, and ReleaseEntry clears the flag before the descriptor closes.
 */
#include "posix_port_table.h"

#include <cerrno>
#include <cstdint>

namespace oxak7::posix {
namespace {

PortEntry gPorts[kMaxDescriptors];

}  // namespace

PortEntry* EntryFor(HANDLE handle, int* fd) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Handle 4096 maps to descriptor 4095, the last slot; 4097 and above are refused.
    if (value == 0 || value > static_cast<std::uintptr_t>(kMaxDescriptors)) {
        errno = EBADF;
        return nullptr;
    }
    const int descriptor = static_cast<int>(value - 1);
    PortEntry& entry = gPorts[descriptor];
    if (!entry.inUse.load(std::memory_order_acquire)) {
        errno = EBADF;
        return nullptr;
    }
    *fd = descriptor;
    return &entry;
}

bool ClaimEntry(int fd, bool isTerminal, bool isPseudoTerminal) {
    if (fd < 0 || fd >= kMaxDescriptors) return false;
    PortEntry& entry = gPorts[fd];
    entry.isTerminal = isTerminal;
    entry.isPseudoTerminal = isPseudoTerminal;
    entry.timeouts = COMMTIMEOUTS{};
    entry.hasDcb = false;
    entry.dcb = DCB{};
    // Stored last, with release, so a reader whose acquire load sees inUse also sees the reset
    // fields.
    entry.inUse.store(true, std::memory_order_release);
    return true;
}

void ReleaseEntry(int fd) { gPorts[fd].inUse.store(false, std::memory_order_release); }

HANDLE HandleForDescriptor(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1); }

}  // namespace oxak7::posix
