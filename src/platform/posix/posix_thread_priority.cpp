// Windows thread priority levels on Linux. Only the calling thread is
// served (GetCurrentThread's pseudo-handle). A level is a per-thread nice
// value (setpriority on the thread id):
//   IDLE 19, LOWEST 10, BELOW_NORMAL 5, NORMAL 0, ABOVE_NORMAL -5,
//   HIGHEST -10, TIME_CRITICAL -20 (or the strongest that RLIMIT_NICE allows).
// A thread under a real-time or idle scheduling policy is reported as
// TIME_CRITICAL or IDLE and its policy is never changed.
//
// Save and restore: GetThreadPriority reports the level nearest to the
// thread's nice value. The first change of a thread's level records its
// original nice value and the level reported for it in a fixed table; set
// back to that level, the thread gets exactly its original nice value and
// its record is dropped. A change that could not be undone without
// privilege (lowering the thread) is refused, so restoring always works.
// Failures are reported as FALSE; nothing is half applied.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform_api.h"

namespace {

HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

struct LevelNice {
    int level;
    int nice;
};

constexpr LevelNice kLevels[] = {
    {THREAD_PRIORITY_IDLE, 19},          {THREAD_PRIORITY_LOWEST, 10},  {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},         {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};

// A thread whose level this layer changed, until it is set back.
struct ChangedThread {
    std::atomic<pid_t> tid{0};
    int originalNice = 0;
    int originalLevel = THREAD_PRIORITY_NORMAL;
    int currentLevel = THREAD_PRIORITY_NORMAL;
};

constexpr int kMaxChangedThreads = 64;
ChangedThread gChanged[kMaxChangedThreads];

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool NiceFor(int level, int* nice) {
    for (const LevelNice& entry : kLevels) {
        if (entry.level == level) {
            *nice = entry.nice;
            return true;
        }
    }
    return false;
}

int LevelForNice(int nice) {
    if (nice <= -15) return THREAD_PRIORITY_TIME_CRITICAL;
    if (nice <= -8) return THREAD_PRIORITY_HIGHEST;
    if (nice <= -3) return THREAD_PRIORITY_ABOVE_NORMAL;
    if (nice <= 2) return THREAD_PRIORITY_NORMAL;
    if (nice <= 7) return THREAD_PRIORITY_BELOW_NORMAL;
    if (nice <= 14) return THREAD_PRIORITY_LOWEST;
    return THREAD_PRIORITY_IDLE;
}

bool ReadNice(pid_t tid, int* nice) {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (value == -1 && errno != 0) return false;
    *nice = value;
    return true;
}

bool WriteNice(pid_t tid, int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0; }

// The level of a thread this layer has not changed; false for a policy
// whose level is fixed (real-time, idle), with that level in *level.
bool CurrentLevel(pid_t tid, int* level, int* nice) {
    const int policy = sched_getscheduler(tid);
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        *level = THREAD_PRIORITY_TIME_CRITICAL;
        return false;
    }
    if (policy == SCHED_IDLE) {
        *level = THREAD_PRIORITY_IDLE;
        return false;
    }
    if (policy < 0 || !ReadNice(tid, nice)) {
        *level = THREAD_PRIORITY_ERROR_RETURN;
        return false;
    }
    *level = LevelForNice(*nice);
    return true;
}

bool HasCapSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// The lowest nice value this thread may set without CAP_SYS_NICE.
int NiceFloorWithoutPrivilege() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 40) return 20;
    return 20 - static_cast<int>(limit.rlim_cur);
}

bool CanReturnTo(int nice) { return nice >= NiceFloorWithoutPrivilege() || HasCapSysNice(); }

ChangedThread* FindChanged(pid_t tid) {
    for (ChangedThread& slot : gChanged)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

bool ThreadIsGone(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH; }

ChangedThread* ClaimChanged(pid_t tid) {
    for (int pass = 0; pass < 2; ++pass) {
        for (ChangedThread& slot : gChanged) {
            pid_t owner = slot.tid.load(std::memory_order_acquire);
            // Second pass: take over the slots of threads that ended while changed.
            if (owner != 0 && (pass == 0 || !ThreadIsGone(owner))) continue;
            if (slot.tid.compare_exchange_strong(owner, tid, std::memory_order_acq_rel)) return &slot;
        }
    }
    return nullptr;
}

// Moves a thread from its original nice value to the one for level. On
// failure the thread is left as it was.
bool ApplyLevel(pid_t tid, int level, int originalNice) {
    int target;
    if (!NiceFor(level, &target)) return false;
    if (target > originalNice && !CanReturnTo(originalNice)) {
        errno = EPERM;  // could not be set back afterwards
        return false;
    }
    if (WriteNice(tid, target)) return true;
    if (level != THREAD_PRIORITY_TIME_CRITICAL || (errno != EPERM && errno != EACCES)) return false;
    const int strongest = NiceFloorWithoutPrivilege();
    return strongest < originalNice && WriteNice(tid, strongest);
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

int GetThreadPriority(HANDLE thread) {
    if (thread != kCurrentThreadPseudoHandle) return THREAD_PRIORITY_ERROR_RETURN;
    const pid_t tid = ThisThread();
    if (const ChangedThread* changed = FindChanged(tid)) return changed->currentLevel;
    int level = THREAD_PRIORITY_ERROR_RETURN;
    int nice = 0;
    CurrentLevel(tid, &level, &nice);
    return level;
}

BOOL SetThreadPriority(HANDLE thread, int level) {
    int unused;
    if (thread != kCurrentThreadPseudoHandle || !NiceFor(level, &unused)) {
        errno = EINVAL;
        return FALSE;
    }
    const pid_t tid = ThisThread();

    if (ChangedThread* changed = FindChanged(tid)) {
        if (level == changed->originalLevel) {
            if (!WriteNice(tid, changed->originalNice)) return FALSE;
            changed->tid.store(0, std::memory_order_release);
            return TRUE;
        }
        if (!ApplyLevel(tid, level, changed->originalNice)) return FALSE;
        changed->currentLevel = level;
        return TRUE;
    }

    int originalLevel;
    int originalNice = 0;
    if (!CurrentLevel(tid, &originalLevel, &originalNice)) return level == originalLevel ? TRUE : FALSE;
    if (level == originalLevel) return TRUE;
    ChangedThread* changed = ClaimChanged(tid);
    if (changed == nullptr) {
        errno = EAGAIN;
        return FALSE;
    }
    changed->originalNice = originalNice;
    changed->originalLevel = originalLevel;
    changed->currentLevel = level;
    if (!ApplyLevel(tid, level, originalNice)) {
        changed->tid.store(0, std::memory_order_release);
        return FALSE;
    }
    return TRUE;
}
