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
// Failures are reported as FALSE; nothing is half applied. A thread that
// ends before it is set back gives its record up as it ends, so a later
// thread with the same id starts afresh, as a new thread does on Windows.
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform_api.h"
#include "posix_nice_limit.h"

namespace {

HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

struct LevelNice {
    int level;
    int nice;
};

constexpr LevelNice kLevels[] = {
    {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_LOWEST, 10},       {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},          {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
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

// Each thread's record in gChanged while it has one; the key's destructor
// gives the record up when the thread ends. Made when the library is
// loaded and deleted when it is unloaded.
pthread_key_t gRecordOfThread;
bool gHasRecordKey = false;

void GiveUpRecord(void* record) { static_cast<ChangedThread*>(record)->tid.store(0, std::memory_order_release); }

[[gnu::constructor]] void MakeRecordKey() { gHasRecordKey = pthread_key_create(&gRecordOfThread, GiveUpRecord) == 0; }

[[gnu::destructor]] void DeleteRecordKey() {
    if (gHasRecordKey) pthread_key_delete(gRecordOfThread);
}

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
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return 20;
    return oxak7::posix::NiceFloorForLimit(limit.rlim_cur);
}

bool CanReturnTo(int nice) { return nice >= NiceFloorWithoutPrivilege() || HasCapSysNice(); }

ChangedThread* FindChanged(pid_t tid) {
    for (ChangedThread& slot : gChanged)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

// A record for the calling thread, given up again when the thread ends.
ChangedThread* ClaimChanged(pid_t tid) {
    if (!gHasRecordKey) return nullptr;
    for (ChangedThread& slot : gChanged) {
        pid_t owner = 0;
        if (!slot.tid.compare_exchange_strong(owner, tid, std::memory_order_acq_rel)) continue;
        if (pthread_setspecific(gRecordOfThread, &slot) == 0) return &slot;
        slot.tid.store(0, std::memory_order_release);
        return nullptr;
    }
    return nullptr;
}

void ReleaseChanged(ChangedThread* changed) {
    pthread_setspecific(gRecordOfThread, nullptr);
    changed->tid.store(0, std::memory_order_release);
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
            ReleaseChanged(changed);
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
        ReleaseChanged(changed);
        return FALSE;
    }
    return TRUE;
}
