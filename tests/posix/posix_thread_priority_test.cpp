// Thread priority on Linux: the level the driver saves is restored exactly,
// raising never outlasts the restore, and failures are reported. Each case
// runs on a thread of its own so the test process keeps its priority.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/posix_nice_limit.h"
#include "platform_api.h"

namespace {

int OwnNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }
bool SetOwnNice(int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0; }

pid_t OwnThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Runs body as the first process of a PID namespace of its own, where the
// test chooses the ids of new threads (this needs CAP_SYS_ADMIN), and hands
// back the record it returned; nothing when it could not run.
template <typename Result, typename Body>
std::optional<Result> InOwnPidNamespace(Body body) {
    static_assert(std::is_trivially_copyable_v<Result>);
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(1);
        const pid_t first = fork();
        if (first == 0) {
            const Result result = body();
            _exit(write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 1);
        }
        if (first > 0) waitpid(first, nullptr, 0);
        _exit(0);
    }
    close(channel[1]);
    Result result{};
    const bool read = child > 0 && ::read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (!read) return std::nullopt;
    return result;
}

// Runs work on a new thread whose id is tid, in a PID namespace of this
// process's own. False when that id could not be had.
template <typename Work>
bool OnThreadWithId(pid_t tid, Work work) {
    for (int attempt = 0; attempt < 100; ++attempt) {  // the last owner of the id may not be reaped yet
        FILE* lastPid = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (lastPid == nullptr) return false;
        const bool set = std::fprintf(lastPid, "%d", static_cast<int>(tid - 1)) > 0;
        if (std::fclose(lastPid) != 0 || !set) return false;
        bool ran = false;
        std::thread([&] {
            if (OwnThreadId() != tid) return;
            ran = true;
            work();
        }).join();
        if (ran) return true;
        usleep(1000);
    }
    return false;
}

struct RoundTrip {
    int saved = THREAD_PRIORITY_ERROR_RETURN;
    BOOL raised = FALSE;
    int niceBefore = 0, niceRaised = 0, niceAfter = 0;
    int levelWhileRaised = 0;
    BOOL restored = FALSE;
};

// What the read and write services do: save, raise to time-critical, restore.
RoundTrip SaveRaiseRestore(int startNice) {
    RoundTrip r;
    if (!SetOwnNice(startNice)) return r;
    r.niceBefore = OwnNice();
    r.saved = GetThreadPriority(GetCurrentThread());
    r.raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    r.niceRaised = OwnNice();
    r.levelWhileRaised = GetThreadPriority(GetCurrentThread());
    r.restored = SetThreadPriority(GetCurrentThread(), r.saved);
    r.niceAfter = OwnNice();
    return r;
}

class PriorityRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(PriorityRoundTripTest, RestoringTheSavedLevelBringsBackTheExactNiceValue) {
    RoundTrip r;
    std::thread([&] { r = SaveRaiseRestore(GetParam()); }).join();
    ASSERT_EQ(r.niceBefore, GetParam()) << "could not prepare the thread";
    EXPECT_NE(r.saved, THREAD_PRIORITY_ERROR_RETURN);
    if (r.raised) {
        EXPECT_LT(r.niceRaised, r.niceBefore);
        EXPECT_EQ(r.levelWhileRaised, THREAD_PRIORITY_TIME_CRITICAL);
    } else {
        EXPECT_EQ(r.niceRaised, r.niceBefore) << "a refused raise must change nothing";
    }
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.niceAfter, r.niceBefore);
}

// Nice values a host's threads may run at, including ones between the levels.
INSTANTIATE_TEST_SUITE_P(StartingNice, PriorityRoundTripTest, ::testing::Values(0, 3, 7, 12, 19));

TEST(ThreadPriority, LevelsAreReportedFromTheThreadsNiceValue) {
    std::vector<std::pair<int, int>> seen;
    std::thread([&] {
        for (int nice : {0, 5, 10, 19}) {
            SetOwnNice(nice);
            seen.emplace_back(nice, GetThreadPriority(GetCurrentThread()));
        }
    }).join();
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, THREAD_PRIORITY_NORMAL},
                                                      {5, THREAD_PRIORITY_BELOW_NORMAL},
                                                      {10, THREAD_PRIORITY_LOWEST},
                                                      {19, THREAD_PRIORITY_IDLE}}));
}

TEST(ThreadPriority, ManyThreadsAtOnceEachGetTheirOwnNiceBack) {
    constexpr int kThreads = 32;
    std::vector<RoundTrip> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&results, i] {
            for (int round = 0; round < 20; ++round) results[i] = SaveRaiseRestore(i % 15);
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(results[i].restored) << i;
        EXPECT_EQ(results[i].niceAfter, i % 15) << i;
    }
}

TEST(ThreadPriority, LoweringIsUndoneOrRefusedNeverStuck) {
    int before = 0, lowered = 0, after = 0;
    BOOL lowerOk = FALSE, restoreOk = FALSE;
    std::thread([&] {
        before = OwnNice();
        const int saved = GetThreadPriority(GetCurrentThread());
        lowerOk = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
        lowered = OwnNice();
        restoreOk = SetThreadPriority(GetCurrentThread(), saved);
        after = OwnNice();
    }).join();
    EXPECT_EQ(lowered, lowerOk ? 19 : before);
    EXPECT_TRUE(restoreOk);
    EXPECT_EQ(after, before);
}

TEST(ThreadPriority, OtherThreadsAndUnknownLevelsAreRefused) {
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(1), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(1)), THREAD_PRIORITY_ERROR_RETURN);
}

// A thread that ends while raised (a host thread that ended inside a read)
// must take its raised state with it: a later thread that gets the same id
// starts from its own priority, and its save and restore bring it back there.
TEST(ThreadPriority, AThreadThatEndsRaisedLeavesNothingToANewThreadWithItsId) {
    struct Seen {
        bool placed = false;
        BOOL firstRaised = FALSE;
        int levelOfSecond = 0;
        BOOL secondRestored = FALSE;
        int niceAfterRestore = 0;
    };
    constexpr pid_t kTid = 200;
    const std::optional<Seen> seen = InOwnPidNamespace<Seen>([] {
        Seen s;
        s.placed = OnThreadWithId(kTid, [&] {
            SetOwnNice(5);
            s.firstRaised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        });
        s.placed = s.placed && OnThreadWithId(kTid, [&] {
                       SetOwnNice(5);
                       const int saved = GetThreadPriority(GetCurrentThread());
                       s.levelOfSecond = saved;
                       SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
                       s.secondRestored = SetThreadPriority(GetCurrentThread(), saved);
                       s.niceAfterRestore = OwnNice();
                   });
        return s;
    });
    if (!seen || !seen->placed) GTEST_SKIP() << "cannot choose thread ids here (needs a PID namespace of its own)";
    ASSERT_TRUE(seen->firstRaised);
    EXPECT_EQ(seen->levelOfSecond, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(seen->secondRestored);
    EXPECT_EQ(seen->niceAfterRestore, 5);
}

// Without CAP_SYS_NICE, RLIMIT_NICE decides how far a thread may go back
// after it was lowered: down to 20 - limit, and to the strongest value
// when the limit is 40 or more, or unlimited.
struct NiceLimitCase {
    rlim_t limit;
    int floor;
};

class NiceLimitTest : public ::testing::TestWithParam<NiceLimitCase> {};

TEST_P(NiceLimitTest, GivesTheLowestNiceValueAllowed) {
    EXPECT_EQ(oxak7::posix::NiceFloorForLimit(GetParam().limit), GetParam().floor) << "limit " << GetParam().limit;
}

INSTANTIATE_TEST_SUITE_P(Limits, NiceLimitTest,
                         ::testing::Values(NiceLimitCase{0, 20}, NiceLimitCase{1, 19}, NiceLimitCase{20, 0},
                                           NiceLimitCase{40, -20}, NiceLimitCase{41, -20},
                                           NiceLimitCase{RLIM_INFINITY, -20}));

}  // namespace
