// Store and forward between a real Mosquitto broker and the simulator with
// a counting word: every change the gateway saw while the broker was away
// arrives once on the history topic, in order, with the time it was read,
// also when the gateway was killed during the outage; the retained live
// topic never goes back to an older value; the age cap drops the oldest;
// a buffer that cannot be written is a condition while polling goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "gateway_fixture.h"
#include "word_animation.h"

namespace gatewaytest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using WallClock = std::chrono::system_clock;

constexpr int kWaitMs = 15000;
constexpr int kReplayWaitMs = 40000;  // up to 25 changes at 2 a second, on a loaded machine
constexpr char kReplayDone[] = "buffered changes sent on the history topics";
constexpr char kLive[] = "t/plc/count";
constexpr char kHistory[] = "t/plc/count/history";
constexpr char kMetrics[] = "t/_gateway/gw/metrics";

// The buffer's part in a metrics message, when it has one.
Json BufferPart(const Received& message) {
    const auto payload = Json::parse(message.payload, nullptr, false);
    if (!payload.is_object() || !payload.contains("parts") || !payload["parts"].contains("buffer")) return nullptr;
    return payload["parts"]["buffer"];
}

// A word that counts up every 250 ms, read every 50 ms: the gateway sees every step.
oxak7::sim::SimOptions Counting() {
    oxak7::sim::SimOptions options;
    options.animations = {oxak7::sim::ParseWordAnimation("DB10.DW20=counter:1:250ms")};
    return options;
}

std::string Config(int port, const std::string& buffer) {
    return "[gateway]\nname = \"gw\"\n"
           "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
           std::to_string(port) +
           "\nclient_id = \"gw-buffer\"\nprefix = \"t\"\nreconnect_min = 1\nreconnect_max = 1\nmetrics_interval = 1\n"
           "[buffer]\n" +
           buffer +
           "[groups]\nfast = 0.05\n"
           "[[station]]\nname = \"plc\"\nport = \"./plc0\"\ntimeout_ms = 200\n"
           "[[station.gate]]\nname = \"count\"\naddress = \"DB10.DW20\"\nformat = \"KF\"\ngroup = \"fast\"\n";
}

// "2026-12-13T05:25:35.123Z" as a time.
WallClock::time_point TimeOf(const std::string& iso) {
    std::tm utc{};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &ms) != 7) {
        return {};
    }
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return WallClock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(ms);
}

struct Sample {
    double value = 0;
    WallClock::time_point ts;
    bool retained = false;
};

// The good values among `messages` (a stopping gateway also reports its
// gates' quality changing, which is a change of its own).
std::vector<Sample> Samples(const std::vector<Received>& messages);

std::vector<Sample> Samples(const std::vector<Received>& messages) {
    std::vector<Sample> samples;
    for (const auto& message : messages) {
        const auto payload = Json::parse(message.payload, nullptr, false);
        if (!payload.is_object() || !payload["value"].is_number() || payload["quality"] != "good") continue;
        samples.push_back({payload["value"].get<double>(), TimeOf(payload["ts"].get<std::string>()), message.retained});
    }
    return samples;
}

std::string Describe(const std::vector<Sample>& samples) {
    std::string text;
    for (const auto& sample : samples) text += " " + std::to_string(static_cast<long>(sample.value));
    return text;
}

class BufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_);
        broker_->Start();
        sim_ = StartSimulator(folder_, "plc0", Counting());
    }

    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    // A slow replay (2 a second): its first history message leaves half a
    // second after the gateway's session begins, so the subscriber that
    // comes with the broker is there before it, and the pacing shows.
    void StartGateway(const std::string& buffer = {}) {
        gateway_ = std::make_unique<Gateway>(folder_, Config(port_, "replay_rate = 2\n" + buffer));
    }
    std::string Log() { return gateway_ ? gateway_->Process().Log() : std::string(); }

    // Waits (bounded) until the gateway's log holds `text` `count` times.
    int LogCount(const std::string& text) {
        const std::string log = Log();
        int found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found;
    }
    bool LogSays(const std::string& text, int count = 1, int timeoutMs = kWaitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (LogCount(text) >= count) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::unique_ptr<Client> Watcher(const std::string& id) {
        auto client = std::make_unique<Client>(port_, id);
        EXPECT_TRUE(client->Subscribe("t/plc/#"));
        return client;
    }

    // The values the history topic carried: each once, rising, each read
    // within [from, to] (its original time, not the time of the replay).
    // A gateway started again reads the value it has not seen yet: the
    // same value once more, from `restart` on, is its first reading.
    static void ExpectRisingOnceWithin(const std::vector<Sample>& history, WallClock::time_point from,
                                       WallClock::time_point to,
                                       WallClock::time_point restart = WallClock::time_point::max()) {
        for (std::size_t i = 1; i < history.size(); ++i) {
            const bool firstReading = history[i - 1].ts < restart && history[i].ts >= restart;
            if (firstReading) {
                EXPECT_GE(history[i].value, history[i - 1].value) << Describe(history);
            } else {
                EXPECT_GT(history[i].value, history[i - 1].value) << Describe(history);
            }
            EXPECT_GT(history[i].ts, history[i - 1].ts) << Describe(history);
        }
        for (const auto& sample : history) {
            EXPECT_FALSE(sample.retained) << sample.value;
            EXPECT_GE(sample.ts, from) << sample.value;
            EXPECT_LE(sample.ts, to) << sample.value;
        }
    }

    // No step missing between the first and the last.
    static void ExpectNoGap(const std::vector<Sample>& samples) {
        for (std::size_t i = 1; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].value, samples[i - 1].value + 1) << Describe(samples);
        }
    }

    // The live topic never steps back: a replay never sets it to an older value.
    static void ExpectLiveNeverBack(const std::vector<Sample>& live) {
        for (std::size_t i = 1; i < live.size(); ++i) EXPECT_GE(live[i].value, live[i - 1].value) << Describe(live);
    }

    // After the replay a new subscriber gets the newest value, retained.
    void ExpectRetainedIsNewest(const Client& watcher, const std::vector<Sample>& history) {
        auto late = std::make_unique<Client>(port_, "late");
        ASSERT_TRUE(late->Subscribe(kLive));
        const auto retained = late->WaitFor(
            kLive, [](const Received& m) { return m.retained; }, kWaitMs);
        ASSERT_TRUE(retained);
        const double value = Samples({*retained}).at(0).value;
        ASSERT_FALSE(history.empty());
        EXPECT_GE(value, history.back().value);
        const auto live = Samples(watcher.On(kLive));
        ASSERT_FALSE(live.empty());
        // The newest live value, give or take the steps that came while the late one subscribed.
        EXPECT_GE(value, live.back().value - 1);
    }

    TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    std::unique_ptr<Gateway> gateway_;
};

TEST_F(BufferTest, EveryChangeOfAnOutageArrivesOnceOnHistoryInOrderWithItsTime) {
    auto watcher = Watcher("watcher");
    StartGateway();
    ASSERT_TRUE(watcher->WaitFor(
        kLive, [](const Received&) { return true; }, kWaitMs))
        << Log();
    std::this_thread::sleep_for(1s);

    // A change seen before the first session had settled may have gone
    // out on history already: the replay after the outage is the next one.
    const int replays = LogCount(kReplayDone);
    const auto stopped = WallClock::now();
    broker_->Stop();
    const auto before = Samples(watcher->On(kLive));
    std::this_thread::sleep_for(4s);
    const auto restarted = WallClock::now();
    broker_->Start();
    watcher = Watcher("watcher-after");
    ASSERT_TRUE(LogSays(kReplayDone, replays + 1, kReplayWaitMs)) << Log();
    std::this_thread::sleep_for(500ms);

    const auto history = Samples(watcher->On(kHistory));
    ASSERT_GE(history.size(), 10u) << Describe(history) << "\n" << Log();  // 4 s of a step every 250 ms
    ExpectRisingOnceWithin(history, stopped - 1s, restarted + 2s);
    ExpectNoGap(history);
    // It takes up where the live topic left off before the outage.
    ASSERT_FALSE(before.empty());
    EXPECT_LE(history.front().value, before.back().value + 1) << Describe(before) << " |" << Describe(history);
    const auto live = Samples(watcher->On(kLive));
    ExpectLiveNeverBack(live);
    ASSERT_FALSE(live.empty());
    EXPECT_GE(live.front().value, history.back().value) << "the live topic starts at the newest value";
    ExpectRetainedIsNewest(*watcher, history);
    // Paced: 2 a second (a little early or late as the wake-ups fall).
    const auto arrived = watcher->On(kHistory);
    const double seconds = std::chrono::duration<double>(arrived.back().at - arrived.front().at).count();
    EXPECT_GE(seconds, 0.4 * static_cast<double>(arrived.size() - 1)) << arrived.size() << " in " << seconds << " s";
}

// Killed (SIGKILL: what was written survives) or stopped (SIGTERM: all it
// had is written before it ends).
struct Ending {
    const char* name;
    int signal;
    int exitCode;           // as Child::Wait tells it
    double lastGapSeconds;  // the newest change kept lies at most this long before the end
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class BufferEndingTest : public BufferTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(BufferEndingTest, AGatewayEndedDuringTheOutageDeliversWhatItHadKept) {
    StartGateway();
    {
        auto watcher = Watcher("watcher");
        ASSERT_TRUE(watcher->WaitFor(
            kLive, [](const Received&) { return true; }, kWaitMs))
            << Log();
    }
    const auto stopped = WallClock::now();
    broker_->Stop();
    std::this_thread::sleep_for(3s);
    const auto killed = WallClock::now();
    gateway_->Process().Signal(GetParam().signal);
    EXPECT_EQ(gateway_->Process().Wait(10000), GetParam().exitCode);
    const std::string firstLog = Log();
    gateway_.reset();

    StartGateway();
    ASSERT_TRUE(LogSays("changes kept from before")) << firstLog << "\n---\n" << Log();
    std::this_thread::sleep_for(2s);
    const auto restarted = WallClock::now();
    broker_->Start();
    auto watcher = Watcher("watcher-after");
    ASSERT_TRUE(LogSays(kReplayDone, 1, kReplayWaitMs)) << Log();
    std::this_thread::sleep_for(500ms);

    const auto history = Samples(watcher->On(kHistory));
    ExpectRisingOnceWithin(history, stopped - 1s, restarted + 2s, killed);
    // What the first gateway saw until it was killed, without a gap, up to
    // the moment it died (the last fraction of a second may not be on disk).
    std::vector<Sample> first;
    for (const auto& sample : history) {
        if (sample.ts < killed) first.push_back(sample);
    }
    ASSERT_GE(first.size(), 8u) << Describe(history);
    ExpectNoGap(first);
    EXPECT_GE(first.back().ts, killed - std::chrono::milliseconds(static_cast<int>(GetParam().lastGapSeconds * 1000)))
        << Describe(first);
    // And what the second one saw before the broker came back.
    EXPECT_GE(history.size() - first.size(), 4u) << Describe(history);
    ExpectLiveNeverBack(Samples(watcher->On(kLive)));
    ExpectRetainedIsNewest(*watcher, history);
}

// A step every 250 ms: the newest kept is within a step (and a poll) of a
// clean stop's end; a kill may also cost the changes of the last 0.05 s.
INSTANTIATE_TEST_SUITE_P(Endings, BufferEndingTest,
                         ::testing::Values(Ending{"Killed", SIGKILL, -1, 0.6}, Ending{"Stopped", SIGTERM, 0, 0.35}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferTest, TheAgeCapDropsTheOldestChangesAndSaysSoOnce) {
    auto watcher = Watcher("watcher");
    StartGateway("max_age = 1\n");
    ASSERT_TRUE(watcher->WaitFor(
        kLive, [](const Received&) { return true; }, kWaitMs))
        << Log();
    const int replays = LogCount(kReplayDone);
    broker_->Stop();
    std::this_thread::sleep_for(5s);
    const auto restarted = WallClock::now();
    broker_->Start();
    watcher = Watcher("watcher-after");
    ASSERT_TRUE(LogSays(kReplayDone, replays + 1, kReplayWaitMs)) << Log();
    std::this_thread::sleep_for(500ms);

    const auto history = Samples(watcher->On(kHistory));
    // 5 s of steps were seen; only about the last second's (plus the
    // cap's check once a second and the reconnect) is left.
    EXPECT_LT(history.size(), 14u) << Describe(history);
    for (const auto& sample : history) EXPECT_GE(sample.ts, restarted - 4s) << Describe(history);
    ExpectNoGap(history);
    // Said once for the outage, with the count.
    EXPECT_TRUE(LogSays("changes older than max_age")) << Log();
    const std::string log = Log();
    EXPECT_EQ(log.find("changes older than max_age"), log.rfind("changes older than max_age")) << log;
    // Counted: "(N dropped so far)" with N the steps that went, and the same in the metrics.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(log, count, std::regex(R"(\((\d+) dropped so far\))"))) << log;
    EXPECT_GE(std::stoi(count[1]), 1) << log;
    auto metrics = std::make_unique<Client>(port_, "metrics");
    ASSERT_TRUE(metrics->Subscribe(kMetrics));
    const auto reported = metrics->WaitFor(
        kMetrics, [](const Received& m) { return !BufferPart(m).is_null(); }, kWaitMs);
    ASSERT_TRUE(reported) << Log();
    const Json part = BufferPart(*reported);
    EXPECT_EQ(part["condition"], "ok") << part;
    EXPECT_GE(part["dropped"].get<double>(), std::stod(count[1])) << part;
    for (const char* figure : {"entries", "bytes", "oldest_age_s", "replay_rate"}) {
        EXPECT_TRUE(part[figure].is_number()) << figure << ": " << part;
    }
}

TEST_F(BufferTest, ABufferThatCannotBeWrittenIsAConditionWhilePollingGoesOn) {
    // A file where its folder should be: unwritable even for root (who may
    // write into a read-only folder).
    const std::string blocker = folder_.Write("no-folder", "x");
    auto watcher = Watcher("watcher");
    ASSERT_TRUE(watcher->Subscribe(kMetrics));
    StartGateway("path = \"" + blocker + "/buffer.sqlite\"\n");
    ASSERT_TRUE(LogSays("buffer failing")) << Log();
    EXPECT_NE(Log().find(blocker), std::string::npos) << Log();
    // The values go on arriving live.
    ASSERT_TRUE(watcher->WaitFor(
        kLive, [](const Received&) { return true; }, kWaitMs))
        << Log();
    const auto first = Samples(watcher->On(kLive));
    std::this_thread::sleep_for(1500ms);
    const auto later = Samples(watcher->On(kLive));
    ASSERT_FALSE(first.empty());
    EXPECT_GE(later.size(), first.size() + 3) << Describe(later);
    // Said once, not at every retry.
    const std::string log = Log();
    EXPECT_EQ(log.find("buffer failing"), log.rfind("buffer failing")) << log;
    // And published, with its problem.
    const auto reported = watcher->WaitFor(
        kMetrics, [](const Received& m) { return !BufferPart(m).is_null(); }, kWaitMs);
    ASSERT_TRUE(reported) << Log();
    const Json part = BufferPart(*reported);
    EXPECT_EQ(part["condition"], "failing") << part;
    EXPECT_NE(part["problem"].get<std::string>().find(blocker), std::string::npos) << part;
}

// A broker that refuses a topic for good (not authorised) answers every
// change of that gate so: each is dropped, counted and said once, never
// kept to be sent again for ever; the station's other topics go on.
TEST(BufferRefusals, AChangeTheBrokerRefusesForGoodIsDroppedAndCounted) {
    TempFolder folder;
    const int port = FreeLoopbackPort();
    Credentials refusing;
    refusing.acl = "topic readwrite #\ntopic deny t/plc/count\n";
    Broker broker(folder, port, refusing);
    broker.Start();
    auto sim = StartSimulator(folder, "plc0", Counting());
    Client client(port, "watcher");
    ASSERT_TRUE(client.Subscribe("t/#"));
    Gateway gateway(folder, Config(port, ""));
    // Dropped grows with the counter's steps; the buffer keeps none of them.
    std::optional<Received> counted;
    ASSERT_TRUE(client.WaitFor(
        kMetrics,
        [&](const Received& message) {
            const Json part = BufferPart(message);
            return part.is_object() && part.value("dropped", 0) >= 4;
        },
        kWaitMs))
        << gateway.Process().Log();
    const auto metrics = client.On(kMetrics);
    const Json part = BufferPart(metrics.back());
    EXPECT_LE(part.value("entries", 0), 2) << part.dump();
    EXPECT_TRUE(client.On(kLive).empty()) << "the broker passed a topic it refuses";
    EXPECT_FALSE(client.On("t/plc/_status").empty()) << "the station's other topics go on";
    const std::string log = gateway.Process().Log();
    const std::string said = "for good: it is dropped";
    const auto first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once\n" << log;
    // Not again by the buffer at each change, though it empties between them.
    EXPECT_EQ(log.find("dropped so far"), std::string::npos) << log;
    EXPECT_EQ(gateway.Stop(), 0) << gateway.Process().Log();
}

}  // namespace
}  // namespace gatewaytest
