// The delivery ledger on its own: what an output sent until it is proven
// delivered. QoS 1 sends are settled by the broker's acknowledgement, with
// a real buffer under them; QoS 0 sends by a session that outlived them,
// on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acknowledged_sends.h"
#include "replay_pacer.h"
#include "scratch_folder.h"
#include "unproven_sends.h"

namespace oxak7::gateway {
namespace {

using namespace std::chrono_literals;

constexpr char kSink[] = "mqtt";

struct Ledger {
    Ledger() : store(Options(folder.File("buffer.sqlite"))), sends(store, "station a") { store.Start(); }

    static BufferStore::Options Options(const std::string& path) {
        BufferStore::Options options;
        options.path = path;
        options.flushDelaySeconds = 0.0;
        options.reportSeconds = 0.05;
        return options;
    }
    std::int64_t Keep(double value) {
        BufferedChange change;
        change.station = "a";
        change.gate = "g0";
        change.readAt = WallClock::now();
        change.hasValue = true;
        change.value.number = value;
        return store.Add(kSink, change);
    }
    std::size_t Kept() { return store.Oldest(kSink, "a", 0, store.NextId(), 100).size(); }
    std::uint64_t Dropped() {
        store.Flush(5.0);
        for (int i = 0; i < 100 && store.Stats().dropped == 0; ++i) std::this_thread::sleep_for(10ms);
        return store.Stats().dropped;
    }

    testsupport::ScratchFolder folder;
    BufferStore store;
    AcknowledgedSends sends;
};

// The broker's verdict on one buffered change, whether it came before or
// after the output tracked the message.
TEST(AcknowledgedSends, TheBrokersVerdictSettlesTheChange) {
    const Clock::time_point start{};
    const struct {
        const char* what;
        int reasonCode;
        bool early;
        std::size_t kept;
        std::uint64_t dropped;
        bool retried;  // another pass over the buffer asked for
    } cases[] = {
        {"taken", 0x00, false, 0, 0, false},
        {"taken before it was tracked", 0x00, true, 0, 0, false},
        {"taken with no matching subscribers", 0x10, false, 0, 0, false},
        {"not authorised: for good", 0x87, false, 0, 1, false},
        {"a topic the broker refuses: for good", 0x90, true, 0, 1, false},
        {"quota exceeded: for now", 0x97, false, 1, 0, true},
        {"the broker's own error: for now", 0x80, true, 1, 0, true},
    };
    for (const auto& c : cases) {
        Ledger ledger;
        const std::int64_t id = ledger.Keep(1);
        if (c.early) ledger.sends.Acknowledged(7, c.reasonCode, start);
        ledger.sends.Track(7, {id, 1, true}, start);
        EXPECT_EQ(ledger.sends.OnItsWay(id), !c.early) << c.what << ": on its way until the verdict";
        if (!c.early) {
            EXPECT_TRUE(ledger.sends.Acknowledged(7, c.reasonCode, start)) << c.what << ": a replay";
        }
        EXPECT_TRUE(ledger.sends.Empty()) << c.what;
        EXPECT_EQ(ledger.sends.ReplayOnItsWay(), 0U) << c.what;
        EXPECT_EQ(ledger.Kept(), c.kept) << c.what;
        EXPECT_EQ(c.dropped > 0 ? ledger.Dropped() : ledger.store.Stats().dropped, c.dropped) << c.what;
        EXPECT_FALSE(ledger.sends.TakeRetryDue(start + 4s)) << c.what << ": not before 5 s";
        EXPECT_EQ(ledger.sends.TakeRetryDue(start + 5s), c.retried) << c.what;
        EXPECT_FALSE(ledger.sends.TakeRetryDue(start + 10s)) << c.what << ": once";
    }
}

// After a reconnect the new session waits for the last one's
// acknowledgements a while, then goes on without them: those changes stay
// in the buffer, and a late acknowledgement does not count.
TEST(AcknowledgedSends, ANewSessionWaitsAWhileForTheLastOnesAcknowledgements) {
    const Clock::time_point start{};
    Ledger ledger;
    const std::int64_t old = ledger.Keep(1);
    const std::int64_t current = ledger.Keep(2);
    ledger.sends.Track(1, {old, 1, false}, start);
    ledger.sends.Track(2, {current, 2, true}, start);
    EXPECT_TRUE(ledger.sends.EarlierSessionSettled(1, start)) << "nothing before session 1";
    EXPECT_FALSE(ledger.sends.EarlierSessionSettled(2, start));
    EXPECT_FALSE(ledger.sends.EarlierSessionSettled(2, start + 2900ms));
    EXPECT_TRUE(ledger.sends.EarlierSessionSettled(2, start + 3s));
    EXPECT_FALSE(ledger.sends.OnItsWay(old));
    EXPECT_TRUE(ledger.sends.OnItsWay(current)) << "this session's own stays";
    EXPECT_FALSE(ledger.sends.Acknowledged(1, 0x00, start + 4s)) << "too late: not ours any more";
    EXPECT_EQ(ledger.Kept(), 2U) << "the forgotten one goes out again from the buffer";
    EXPECT_TRUE(ledger.sends.Acknowledged(2, 0x00, start + 4s));
    EXPECT_EQ(ledger.Kept(), 1U);
}

// A replay's pace on a virtual clock: the allowance grows with the time
// passed, up to its burst, and what went out is spent from it.
TEST(ReplayPacer, AllowsTheRateUpToItsBurst) {
    const Clock::time_point start{};
    const struct {
        const char* what;
        double rate, burstSeconds, leastBurst;
        Clock::duration after;
        double spent;
        double allowed;
    } cases[] = {
        {"nothing saved up at the start", 5000, 0.004, 1, 0ms, 0, 0},
        {"5000 a second for 2 ms", 5000, 0.004, 1, 2ms, 0, 10},
        {"the burst caps a long pause", 5000, 0.004, 1, 10s, 0, 20},
        {"a slow rate may still send one", 10, 0.004, 1, 10s, 0, 1},
        {"what went out is spent", 5000, 0.02, 50, 10ms, 30, 20},
    };
    for (const auto& c : cases) {
        ReplayPacer pacer(c.rate, c.burstSeconds, c.leastBurst);
        pacer.Restart(start);
        pacer.Allowance(start + c.after);
        pacer.Spend(c.spent);
        EXPECT_DOUBLE_EQ(pacer.Left(), c.allowed) << c.what;
    }
}

// QoS 0 sends on a virtual clock: a link frozen half-open is noticed up to
// two keep-alives after the last word from the broker, so a send counts as
// arrived only once the session has outlived it by that much.
TEST(UnprovenSends, ASendIsProvenOnlyWhenTheSessionOutlivedTheUnseenLossWindow) {
    const auto window = UnseenLossWindow(5, 50ms);
    EXPECT_GE(window, 10s) << "two keep-alives at the least";
    EXPECT_LT(window, 11s);

    const Clock::time_point start{};
    BufferedChange change;
    change.station = "a";
    change.gate = "g0";
    const struct {
        const char* what;
        Clock::duration settleAt;  // after the sends at 0 s (live 1, kept 10 and 11) and 4 s (live 2, kept 12)
        std::size_t liveProven;
        std::vector<std::int64_t> keptProven;
        std::size_t liveLost;  // handed back when the session then ends unseen
    } cases[] = {
        {"at once", 0s, 0, {}, 2},
        // The cut came right after the first send: libmosquitto may notice it only now.
        {"a keep-alive and a half later", 7500ms, 0, {}, 2},
        {"just inside the window", window, 0, {}, 2},
        {"past the window of the first", window + 1ms, 1, {10, 11}, 1},
        {"past both", window + 4s + 1ms, 2, {10, 11, 12}, 0},
    };
    for (const auto& c : cases) {
        UnprovenSends sends(window);
        change.value.number = 1;
        sends.SentLive(start, change);
        sends.SentKept(start, {10, 11});
        change.value.number = 2;
        sends.SentLive(start + 4s, change);
        sends.SentKept(start + 4s, {12});
        const auto proven = sends.Settle(start + c.settleAt);
        EXPECT_EQ(proven.live, c.liveProven) << c.what;
        EXPECT_EQ(proven.keptIds, c.keptProven) << c.what;
        const auto lost = sends.TakeLost();
        ASSERT_EQ(lost.size(), c.liveLost) << c.what;
        if (!lost.empty()) {
            EXPECT_EQ(lost.back().value.number, 2) << c.what << ": oldest first";
        }
        EXPECT_EQ(sends.LiveCount() + sends.KeptCount(), 0u) << c.what << ": nothing left after the session";
    }

    // The broker acknowledged a message sent after them all: every one arrived.
    UnprovenSends sends(window);
    sends.SentLive(start, change);
    sends.SentKept(start + 1s, {7});
    const auto proven = sends.ProveAll();
    EXPECT_EQ(proven.live, 1u);
    EXPECT_EQ(proven.keptIds, std::vector<std::int64_t>{7});
    EXPECT_TRUE(sends.TakeLost().empty());
}

}  // namespace
}  // namespace oxak7::gateway
