// Thread priority on Linux: the level the driver saves is restored exactly,
// raising never outlasts the restore, and failures are reported. Each case
// runs on a thread of its own so the test process keeps its priority.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform_api.h"

namespace {

int OwnNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }
bool SetOwnNice(int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0; }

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

}  // namespace
