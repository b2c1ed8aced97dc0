// The buffer on disk on its own, on a temporary folder: changes come back
// in the order they were added with everything they held, across a
// restart; removed ones never come back; the caps drop the oldest and
// count them; counters last; a damaged file is set aside and an unusable
// path is a condition, not a failure.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "buffer_store.h"
#include "scratch_folder.h"
#include "small_filesystem.h"

namespace oxak7::gateway {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Folder = testsupport::ScratchFolder;

BufferStore::Options OptionsFor(const std::string& path, double flushDelay = 0.0) {
    BufferStore::Options options;
    options.path = path;
    options.flushDelaySeconds = flushDelay;
    options.reportSeconds = 0.05;
    return options;
}

// Now, in whole milliseconds as the buffer keeps times (recent: within the age cap).
const WallClock::time_point kBase =
    WallClock::time_point(std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch()));

BufferedChange Number(const std::string& station, const std::string& gate, double value, int ms) {
    BufferedChange change;
    change.station = station;
    change.gate = gate;
    change.readAt = kBase + std::chrono::milliseconds(ms);
    change.hasValue = true;
    change.value.number = value;
    change.raw = static_cast<std::uint32_t>(static_cast<int>(value)) & 0xFFFF;
    change.quality = Quality::kGood;
    return change;
}

std::vector<double> Values(const std::vector<BufferedChange>& changes) {
    std::vector<double> values;
    for (const auto& change : changes) values.push_back(change.value.number);
    return values;
}

// Waits (bounded) until the store's figures satisfy `done`.
bool WaitForStats(const BufferStore& store, const std::function<bool(const BufferStats&)>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done(store.Stats())) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A gate's snapshot kept as a change and read back is the same snapshot:
// what the history topics say is what the station saw.
TEST(BufferStore, ASnapshotKeptAsAChangeComesBackWhole) {
    GateSnapshot gate;
    gate.name = "level";
    gate.hasValue = true;
    gate.value.number = -12.5;
    gate.raw = 0xFF83;
    gate.quality = Quality::kStale;
    gate.problem = "the PLC does not answer";
    gate.readAt = WallClock::now() - 3s;
    const BufferedChange change = ChangeOf("press", gate, WallClock::now());
    EXPECT_EQ(change.station, "press");
    const GateSnapshot back = SnapshotOf(change);
    EXPECT_EQ(back.name, gate.name);
    EXPECT_EQ(back.hasValue, gate.hasValue);
    EXPECT_EQ(back.value.number, gate.value.number);
    EXPECT_EQ(back.raw, gate.raw);
    EXPECT_EQ(back.quality, gate.quality);
    EXPECT_EQ(back.problem, gate.problem);
    EXPECT_EQ(back.readAt, gate.readAt);
}

// A gate that failed before its first read has no reading time: its change
// carries the time it was seen, so it is neither aged out at once nor
// replayed as of 1970.
TEST(BufferStore, AGateNeverReadIsKeptWithTheTimeItsChangeWasSeen) {
    Folder folder;
    auto options = OptionsFor(folder.File("buffer.sqlite"));
    options.limits.maxAgeSeconds = 60;
    BufferStore store(options);
    store.Start();
    GateSnapshot never;
    never.name = "level";
    never.quality = Quality::kBad;
    never.problem = "DB 99 is not in the PLC";
    const auto seenAt = WallClock::now() - 2s;
    store.Add("mqtt", ChangeOf("press", never, seenAt));
    ASSERT_TRUE(store.Flush(5.0));
    std::this_thread::sleep_for(300ms);  // the caps are enforced every 50 ms
    const auto kept = store.Oldest("mqtt", "press", 0, store.NextId(), 10);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(std::chrono::time_point_cast<std::chrono::milliseconds>(kept[0].readAt),
              std::chrono::time_point_cast<std::chrono::milliseconds>(seenAt));
    EXPECT_FALSE(kept[0].hasValue);
    EXPECT_EQ(store.Stats().dropped, 0U);
}

TEST(BufferStore, KeepsEveryFieldInOrderAcrossARestart) {
    Folder folder;
    const std::string path = folder.File("buffer.sqlite");
    std::int64_t lastId = 0;
    {
        BufferStore store(OptionsFor(path));
        store.Start();
        store.Add("mqtt", Number("a", "level", 1, 0));
        store.Add("mqtt", Number("b", "level", 100, 1));  // another station's queue
        BufferedChange text;
        text.station = "a";
        text.gate = "name";
        text.readAt = kBase + 2ms;
        text.hasValue = true;
        text.value.isText = true;
        text.value.text = "AB";
        text.raw = 0x4142;
        text.quality = Quality::kStale;
        text.problem = "no answer";
        store.Add("mqtt", text);
        BufferedChange never;
        never.station = "a";
        never.gate = "temp";
        never.readAt = kBase + 3ms;
        never.quality = Quality::kBad;
        never.problem = "refused";
        store.Add("mqtt", never);
        store.Add("mqtt", Number("a", "level", -2.5, 4));
        lastId = store.Add("sparkplug", Number("a", "level", 7, 5));  // another sink's queue
        ASSERT_TRUE(store.Flush(10));
        EXPECT_EQ(store.Stats().condition, "ok");
        store.Stop();
    }
    BufferStore store(OptionsFor(path));
    store.Start();
    EXPECT_GT(store.NextId(), lastId) << "ids grow across a restart";
    const auto a = store.Oldest("mqtt", "a", 0, store.NextId(), 100);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_LT(a[0].id, a[1].id);
    EXPECT_LT(a[1].id, a[2].id);
    EXPECT_LT(a[2].id, a[3].id);
    EXPECT_EQ(a[0].gate, "level");
    EXPECT_EQ(a[0].value.number, 1);
    EXPECT_EQ(a[0].readAt, kBase);
    EXPECT_EQ(a[0].raw, 1u);
    EXPECT_EQ(a[0].quality, Quality::kGood);
    EXPECT_TRUE(a[1].value.isText);
    EXPECT_EQ(a[1].value.text, "AB");
    EXPECT_EQ(a[1].raw, 0x4142u);
    EXPECT_EQ(a[1].quality, Quality::kStale);
    EXPECT_EQ(a[1].problem, "no answer");
    EXPECT_EQ(a[1].readAt, kBase + 2ms);
    EXPECT_FALSE(a[2].hasValue);
    EXPECT_EQ(a[2].problem, "refused");
    EXPECT_EQ(a[3].value.number, -2.5);
    EXPECT_EQ(Values(store.Oldest("mqtt", "b", 0, store.NextId(), 100)), std::vector<double>{100});
    EXPECT_EQ(Values(store.Oldest("sparkplug", "a", 0, store.NextId(), 100)), std::vector<double>{7});
    EXPECT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.entries == 6; }));
}

TEST(BufferStore, ReadsWrittenAndWaitingChangesAsOneQueueAndForgetsRemovedOnes) {
    Folder folder;
    // A long delay: what is added later waits in memory while the first ten are on disk.
    BufferStore store(OptionsFor(folder.File("buffer.sqlite"), 600));
    store.Start();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(store.Add("mqtt", Number("a", "g", i, i)));
    ASSERT_TRUE(store.Flush(10));
    for (int i = 10; i < 20; ++i) ids.push_back(store.Add("mqtt", Number("a", "g", i, i)));
    const std::int64_t end = store.NextId();
    std::vector<double> all;
    for (int i = 0; i < 20; ++i) all.push_back(i);
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, end, 100)), all);
    // A window across both: after the 6th, before the 16th, three of them.
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", ids[5], ids[15], 3)), (std::vector<double>{6, 7, 8}));
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", ids[8], ids[12], 100)), (std::vector<double>{9, 10, 11}));

    store.Remove(ids[0]);   // written
    store.Remove(ids[12]);  // still in memory
    auto left = Values(store.Oldest("mqtt", "a", 0, end, 100));
    EXPECT_EQ(left.size(), 18u);
    EXPECT_EQ(left.front(), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), 12.0), 0);
    ASSERT_TRUE(store.Flush(10));
    left = Values(store.Oldest("mqtt", "a", 0, end, 100));
    EXPECT_EQ(left.size(), 18u);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), 12.0), 0);
    EXPECT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.entries == 18; }));
}

TEST(BufferStore, CountersLastAcrossARestart) {
    Folder folder;
    const std::string path = folder.File("buffer.sqlite");
    {
        BufferStore store(OptionsFor(path));
        store.Start();
        EXPECT_EQ(store.LoadCounter("sparkplug.bdSeq"), 0);
        EXPECT_TRUE(store.StoreCounter("sparkplug.bdSeq", 41));
        EXPECT_TRUE(store.StoreCounter("sparkplug.bdSeq", 42));
        EXPECT_TRUE(store.StoreCounter("other", -5));
    }
    BufferStore store(OptionsFor(path));
    store.Start();
    EXPECT_EQ(store.LoadCounter("sparkplug.bdSeq"), 42);
    EXPECT_EQ(store.LoadCounter("other"), -5);
}

TEST(BufferStore, TheAgeCapDropsTheOldestAndCountsThem) {
    Folder folder;
    auto options = OptionsFor(folder.File("buffer.sqlite"));
    options.limits.maxAgeSeconds = 60;
    BufferStore store(options);
    store.Start();
    const auto now = WallClock::now();
    for (int i = 0; i < 5; ++i) {
        auto change = Number("a", "g", i, 0);
        change.readAt = now - std::chrono::minutes(10) + std::chrono::seconds(i);
        store.Add("mqtt", change);
    }
    for (int i = 5; i < 8; ++i) {
        auto change = Number("a", "g", i, 0);
        change.readAt = now;
        store.Add("mqtt", change);
    }
    ASSERT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.dropped == 5 && s.entries == 3; }))
        << "dropped " << store.Stats().dropped << ", entries " << store.Stats().entries;
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 100)), (std::vector<double>{5, 6, 7}));
    EXPECT_LT(store.Stats().oldestAgeSeconds, 60);
}

// A wall clock stepped forward while the gateway runs (an RTC corrected by
// NTP after an outage) does not age out what was read before the step;
// stepped back, it makes nothing look older either.
TEST(BufferStore, AClockSteppedWhileRunningAgesNothingOut) {
    for (const auto step : {std::chrono::hours(24), -std::chrono::hours(24)}) {
        Folder folder;
        std::atomic<std::int64_t> stepMs{0};
        auto options = OptionsFor(folder.File("buffer.sqlite"));
        options.limits.maxAgeSeconds = 60;
        options.wallClock = [&stepMs] { return WallClock::now() + std::chrono::milliseconds(stepMs.load()); };
        BufferStore store(options);
        store.Start();
        for (int i = 0; i < 3; ++i) {
            auto change = Number("a", "g", i, 0);
            change.readAt = WallClock::now() - 10s;
            store.Add("mqtt", change);
        }
        ASSERT_TRUE(store.Flush(5.0));
        std::this_thread::sleep_for(200ms);
        stepMs = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
        std::this_thread::sleep_for(300ms);  // the caps are enforced every 50 ms
        EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 10)), (std::vector<double>{0, 1, 2}))
            << step.count() << " h";
        EXPECT_EQ(store.Stats().dropped, 0U);
        EXPECT_LT(store.Stats().oldestAgeSeconds, 60);
    }
}

TEST(BufferStore, TheSizeCapDropsTheOldestAndCountsThem) {
    Folder folder;
    auto options = OptionsFor(folder.File("buffer.sqlite"));
    options.limits.maxBytes = 64 * 1024;
    BufferStore store(options);
    store.Start();
    const int added = 20000;
    for (int i = 0; i < added; ++i) {
        auto change = Number("a", "g", i, i);
        change.readAt = WallClock::now();
        store.Add("mqtt", change);
    }
    ASSERT_TRUE(WaitForStats(store,
                             [&](const BufferStats& s) {
                                 return s.dropped > 0 &&
                                        s.bytes <= static_cast<std::uint64_t>(options.limits.maxBytes) &&
                                        s.entries + s.dropped == static_cast<std::uint64_t>(added);
                             }))
        << "bytes " << store.Stats().bytes << ", entries " << store.Stats().entries << ", dropped "
        << store.Stats().dropped;
    const auto left = Values(store.Oldest("mqtt", "a", 0, store.NextId(), added));
    ASSERT_FALSE(left.empty());
    // What is left is the newest, without a gap.
    EXPECT_EQ(left.back(), added - 1);
    EXPECT_EQ(left.front(), static_cast<double>(added - static_cast<int>(left.size())));
    EXPECT_EQ(left.size(), store.Stats().entries);
}

TEST(BufferStore, ADamagedFileIsSetAsideAndANewOneBegins) {
    Folder folder;
    const std::string path = folder.File("buffer.sqlite");
    {
        std::ofstream damaged(path, std::ios::binary);
        for (int i = 0; i < 4096; ++i) damaged << static_cast<char>('x' + i % 3);
    }
    BufferStore store(OptionsFor(path));
    store.Start();
    EXPECT_EQ(store.Stats().condition, "ok") << store.Stats().problem;
    EXPECT_TRUE(fs::exists(path + ".damaged"));
    store.Add("mqtt", Number("a", "g", 3, 0));
    ASSERT_TRUE(store.Flush(10));
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 10)), std::vector<double>{3});
}

TEST(BufferStore, AnUnusablePathIsAConditionAndChangesWaitInMemory) {
    Folder folder;
    // A regular file where the folder should be: no one, not even root, makes a file in it.
    const std::string blocker = folder.File("not-a-folder");
    std::ofstream(blocker) << "x";
    BufferStore store(OptionsFor(blocker + "/buffer.sqlite"));
    store.Start();
    const BufferStats stats = store.Stats();
    EXPECT_EQ(stats.condition, "failing");
    EXPECT_NE(stats.problem.find(blocker), std::string::npos) << stats.problem;
    store.Add("mqtt", Number("a", "g", 1, 0));
    store.Add("mqtt", Number("a", "g", 2, 1));
    EXPECT_FALSE(store.Flush(0.5));
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 10)), (std::vector<double>{1, 2}));
    EXPECT_FALSE(store.StoreCounter("x", 1));
    EXPECT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.entries == 2; }));
}

// A replay asks for the oldest N changes; rows already removed but not yet
// deleted must not use up that N, or the caller takes the window as done
// and moves past changes still waiting.
TEST(BufferStore, OldestGivesItsLimitOfDueChangesPastRemovedOnes) {
    Folder folder;
    // Long delays: the writer sleeps, so the removals below are not deleted yet.
    auto options = OptionsFor(folder.File("buffer.sqlite"), 600);
    options.reportSeconds = 600;
    BufferStore store(options);
    store.Start();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(store.Add("mqtt", Number("a", "g", i, i)));
    ASSERT_TRUE(store.Flush(10));
    for (int i = 0; i < 5; ++i) store.Remove(ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 3)), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", 0, store.NextId(), 5)), (std::vector<double>{5, 6, 7, 8, 9}));
    EXPECT_EQ(Values(store.Oldest("mqtt", "a", ids[6], store.NextId(), 5)), (std::vector<double>{7, 8, 9}));
}

// A change removed while the writer is putting it on disk is gone for the
// reader at once, whether the writer has committed it or not: a sent and
// acknowledged change must never be offered again.
TEST(BufferStore, AChangeRemovedWhileItIsBeingWrittenIsGoneAtOnce) {
    Folder folder;
    BufferStore store(OptionsFor(folder.File("buffer.sqlite")));  // written as soon as added
    store.Start();
    int offeredAgain = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < until; ++i) {
        const std::int64_t id = store.Add("mqtt", Number("a", "g", i, i));
        // Removed at varied moments of the writer's work on it.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 40 * 25));
        store.Remove(id);
        for (const auto& change : store.Oldest("mqtt", "a", 0, store.NextId(), 10)) offeredAgain += change.id == id;
    }
    EXPECT_EQ(offeredAgain, 0);
}

// A disk that ran full and has room again: the buffer writes again, also
// after a backlog had made its write-ahead log large, over several rounds,
// as a small disk shared with other files fills and empties.
TEST(BufferStore, WritesAgainEachTimeAFullDiskHasRoomAgain) {
    SmallFilesystem disk(4 * 1024 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    BufferStore store(OptionsFor(disk.File("buffer.sqlite")));
    store.Start();
    std::vector<std::int64_t> kept;
    int roundsFull = 0;
    for (int round = 0; round < 4; ++round) {
        disk.Fill();
        for (int i = 0; i < 20000; ++i) {
            kept.push_back(store.Add("mqtt", Number("a", "g" + std::to_string(i % 50), i, i)));
        }
        // Whether the full disk stops the writer depends on the room the
        // database freed in the rounds before.
        if (!store.Flush(5) && store.Stats().condition == "full") ++roundsFull;
        disk.Empty();
        ASSERT_TRUE(store.Flush(30)) << "round " << round << ": " << store.Stats().condition << ", "
                                     << store.Stats().problem;
        // The backlog is sent and acknowledged while the disk has room.
        for (const auto id : kept) store.Remove(id);
        kept.clear();
        ASSERT_TRUE(store.Flush(30)) << "round " << round << ": " << store.Stats().condition << ", "
                                     << store.Stats().problem;
    }
    EXPECT_GE(roundsFull, 1) << "the disk never stopped the writer: nothing was shown";
}

// A transaction the disk refused takes the station's and gate's rows it
// made along: changes written once the disk has room again must go under
// rows that exist, and come back under their own names; an acknowledged
// change whose deletion it held is deleted once there is room.
TEST(BufferStore, ChangesFirstSeenWhileTheDiskIsFullComeBackUnderTheirOwnNames) {
    SmallFilesystem disk(2 * 1024 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    BufferStore store(OptionsFor(disk.File("buffer.sqlite")));
    store.Start();
    store.Add("mqtt", Number("a", "g", 1, 0));
    const std::int64_t acknowledged = store.Add("mqtt", Number("a", "g", 5, 1));
    ASSERT_TRUE(store.Flush(10));

    disk.Fill();
    // A station and a gate the database has no rows for yet, with more
    // than the space the write-ahead log already holds.
    BufferedChange big = Number("b", "h", 2, 1);
    big.quality = Quality::kStale;
    big.problem = std::string(256 * 1024, 'x');
    store.Add("mqtt", big);
    ASSERT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.condition == "full"; }))
        << "condition " << store.Stats().condition;
    // Its deletion fails with the transaction: it is not forgotten.
    store.Remove(acknowledged);

    disk.Empty();
    // Another gate of the station that failed, and one of the first station.
    store.Add("mqtt", Number("b", "k", 3, 2));
    store.Add("mqtt", Number("a", "l", 4, 3));
    ASSERT_TRUE(WaitForStats(store, [](const BufferStats& s) { return s.condition == "ok"; }));
    ASSERT_TRUE(store.Flush(10));
    store.Stop();

    BufferStore reopened(OptionsFor(disk.File("buffer.sqlite")));
    reopened.Start();
    const auto b = reopened.Oldest("mqtt", "b", 0, reopened.NextId(), 10);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].gate, "h");
    EXPECT_EQ(b[0].problem.size(), big.problem.size());
    EXPECT_EQ(b[1].gate, "k");
    EXPECT_EQ(b[1].value.number, 3);
    const auto a = reopened.Oldest("mqtt", "a", 0, reopened.NextId(), 10);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].gate, "g");
    EXPECT_EQ(a[1].gate, "l");
}

}  // namespace
}  // namespace oxak7::gateway
