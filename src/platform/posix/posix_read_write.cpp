// ReadFile and WriteFile with the Windows time-out rules, on a non-blocking
// descriptor that waits with ppoll against CLOCK_MONOTONIC (VTIME's 100 ms
// steps are too coarse for the read time-outs):
// - a read returns when every byte asked for has come, or when the total
//   time-out (ReadTotalTimeoutMultiplier x bytes + ReadTotalTimeoutConstant)
//   has passed, or when ReadIntervalTimeout passes between two bytes;
//   with all of them 0 it waits until every byte has come; with
//   ReadIntervalTimeout MAXDWORD and the total at 0 it returns at once with
//   what is waiting;
// - a write returns when every byte has been accepted, or when its total
//   time-out has passed (0: no time-out); on a terminal it then waits until
//   the bytes have left the line, as a synchronous write to a Windows serial
//   port does, so that a pause after a write is a pause on the line.
//   tcdrain alone could wait for ever (flow control holding the line, a
//   stuck adapter), so a terminal's write is bounded: by its write time-out
//   where one is set, else by the bytes' time on the line plus one second.
//   The output queue is watched until it is empty and only then drained.
//   When the bound passes, the bytes still queued are discarded and the
//   write reports only those that left, as a Windows write that timed out
//   does (success with fewer bytes written).
// A signal that interrupts a wait does not end it. End of file ends a read
// with what has come: a success on the null device, a failure on a
// terminal, which has hung up. A terminal that has hung up or gone away (an
// unplugged adapter, a pseudo-terminal whose far side closed) fails every
// read and write at once, without waiting for a time-out.
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform_api.h"
#include "posix_comm_state.h"
#include "posix_device_calls.h"
#include "posix_monotonic.h"
#include "posix_port_table.h"

using namespace oxak7::posix;

namespace {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;
constexpr std::uint64_t kNsPerMs = 1000000u;
constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

enum class Wait { Ready, TimedOut, Failed };

// Waits until fd is ready for events or the deadline (monotonic ns) passes.
Wait WaitFor(int fd, short events, std::uint64_t deadline, bool* hungUp = nullptr) {
    for (;;) {
        timespec timeout{};
        timespec* limit = nullptr;
        if (deadline != kNoDeadline) {
            const std::uint64_t now = MonotonicNanoseconds();
            if (now >= deadline) return Wait::TimedOut;
            timeout = ToTimespec(deadline - now);
            limit = &timeout;
        }
        pollfd watched{fd, events, 0};
        const int ready = ppoll(&watched, 1, limit, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (ready == 0) continue;  // the loop sees the deadline
        if (watched.revents & POLLNVAL) {
            errno = EBADF;
            return Wait::Failed;
        }
        if (hungUp != nullptr) *hungUp = (watched.revents & (POLLHUP | POLLERR)) != 0;
        return Wait::Ready;
    }
}

std::uint64_t DeadlineAfter(std::uint64_t start, std::uint64_t milliseconds) {
    return milliseconds == 0 ? kNoDeadline : start + milliseconds * kNsPerMs;
}

// Slack for a terminal's write without a write time-out, beyond the bytes'
// own time on the line.
constexpr std::uint64_t kLineSlackNs = 1000 * kNsPerMs;
// Between two looks at the output queue: never a busy loop, and never so
// long that an emptied queue goes unnoticed for long.
constexpr std::uint64_t kShortestPauseNs = 100000;
constexpr std::uint64_t kLongestPauseNs = 20 * kNsPerMs;

// Waits until the bytes written to a terminal have left the line, or until
// the deadline passes; returns the number still waiting then (0: all left).
DWORD WaitUntilSent(int fd, std::uint64_t deadline, std::uint64_t byteNs) {
    for (;;) {
        int queued = 0;
        if (Device().outputQueue(fd, &queued) != 0 || queued <= 0) {
            // Only the transmitter itself may still hold a byte or two.
            while (Device().drain(fd) != 0 && errno == EINTR) {
            }
            return 0;
        }
        const std::uint64_t now = MonotonicNanoseconds();
        if (now >= deadline) return static_cast<DWORD>(queued);
        const std::uint64_t pause = std::min(
            {std::max(byteNs * static_cast<std::uint64_t>(queued), kShortestPauseNs), kLongestPauseNs, deadline - now});
        const timespec wait = ToTimespec(pause);
        nanosleep(&wait, nullptr);  // a signal only makes the next look come sooner
    }
}

}  // namespace

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void*) {
    DWORD got = 0;
    if (read != nullptr) *read = 0;
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    if (entry == nullptr) return FALSE;
    if (toRead == 0) return TRUE;

    const COMMTIMEOUTS& t = entry->timeouts;
    const bool returnAtOnce =
        t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const std::uint64_t start = MonotonicNanoseconds();
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant;
    const std::uint64_t totalDeadline = returnAtOnce ? start : DeadlineAfter(start, total);
    const bool useInterval = !returnAtOnce && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;

    auto* bytes = static_cast<std::uint8_t*>(buffer);
    BOOL ok = TRUE;
    bool hungUp = false;
    while (got < toRead) {
        const ssize_t n = ::read(fd, bytes + got, toRead - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            continue;
        }
        if (n == 0) {
            // End of file: the null device has no more; a terminal has hung up.
            if (entry->isTerminal) ok = FALSE;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            ok = FALSE;
            break;
        }
        if (hungUp) {  // the line hung up and nothing is left to read
            errno = EIO;
            ok = FALSE;
            break;
        }
        std::uint64_t deadline = totalDeadline;
        if (useInterval && got > 0) {
            const std::uint64_t interval = MonotonicNanoseconds() + t.ReadIntervalTimeout * kNsPerMs;
            if (interval < deadline) deadline = interval;
        }
        const Wait wait = WaitFor(fd, POLLIN, deadline, &hungUp);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) {
            ok = FALSE;
            break;
        }
    }
    if (read != nullptr) *read = got;
    return ok;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void*) {
    DWORD done = 0;
    if (written != nullptr) *written = 0;
    int fd = -1;
    PortEntry* entry = EntryFor(handle, &fd);
    if (entry == nullptr) return FALSE;

    const COMMTIMEOUTS& t = entry->timeouts;
    const std::uint64_t start = MonotonicNanoseconds();
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.WriteTotalTimeoutMultiplier) * toWrite + t.WriteTotalTimeoutConstant;
    std::uint64_t deadline = DeadlineAfter(start, total);
    std::uint64_t byteNs = 0;
    if (entry->isTerminal) {
        termios line{};
        const bool knowsLine = Device().getAttributes(fd, &line) == 0;
        if (knowsLine) byteNs = LineNanoseconds(line, 1);
        if (total == 0) deadline = start + (knowsLine ? LineNanoseconds(line, toWrite) : 0) + kLineSlackNs;
    }

    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    BOOL ok = TRUE;
    bool hungUp = false;
    while (done < toWrite) {
        const ssize_t n = ::write(fd, bytes + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            ok = FALSE;
            break;
        }
        if (hungUp) {  // no room will ever come
            errno = EIO;
            ok = FALSE;
            break;
        }
        const Wait wait = WaitFor(fd, POLLOUT, deadline, &hungUp);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) {
            ok = FALSE;
            break;
        }
    }
    if (ok && done > 0 && entry->isTerminal) {
        const DWORD unsent = WaitUntilSent(fd, deadline, byteNs);
        if (unsent > 0) {
            Device().discardOutput(fd);
            done -= std::min(unsent, done);
        }
    }
    if (written != nullptr) *written = done;
    return ok;
}
