// The buffer's figures (bench/README.md, "Gateway buffer"):
//   oxak7_buffer_bench store [N]     N changes of 50 gates into the buffer, batched in transactions:
//                                    changes per second until all are on disk, and bytes on disk per change
//   oxak7_buffer_bench replay [N]    the gateway process with N changes in its buffer, a Mosquitto broker
//                                    and a subscriber on loopback: history messages per second, and the
//                                    change-to-subscriber latency of a live gate without and during the replay
//   oxak7_buffer_bench ledger [N]    N changes (1,000,000) in the buffer: the time of Oldest and of an
//                                    acknowledgement while one station's backlog is read and acknowledged
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "buffer_store.h"
#include "gateway_fixture.h"
#include "plc_simulator.h"

namespace {

using namespace oxak7;
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds, the unit of every latency sample
// here; Seconds below does the same for whole runs.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads the first number of /proc/loadavg, the one-minute load average, to print beside each
// figure; when the file cannot be read the extraction fails and 0 stays.
double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// A good numeric change of `station`: the gate cycles through `gates` names and the value wraps at
// 30000, so i = 30051 with 50 gates gives gate "g1" with value and raw 51. The read time is the
// wall clock at the call.
gateway::BufferedChange Change(const std::string& station, int i, int gates) {
    gateway::BufferedChange change;
    change.station = station;
    change.gate = "g" + std::to_string(i % gates);
    change.readAt = gateway::WallClock::now();
    change.hasValue = true;
    change.value.number = i % 30000;
    change.raw = static_cast<std::uint32_t>(i % 30000);
    change.quality = gateway::Quality::kGood;
    return change;
}

// Times `count` calls of Add together with the Flush that waits for them, so the rate is of
// changes committed to disk, not merely queued. flushDelaySeconds 0 keeps the writer from waiting
// between batches, and mostInMemory is set one above `count`. Returns 1 when the flush does not
// complete.
int Store(int count) {
    gatewaytest::TempFolder folder;
    gateway::BufferStore::Options options;
    options.path = (folder.Path() / "buffer.sqlite").string();
    options.flushDelaySeconds = 0.0;
    options.mostInMemory = static_cast<std::size_t>(count) + 1;
    double seconds = 0;
    {
        // The store lives in this block so that it is destroyed, and its file closed, before the
        // sizes below are read.
        gateway::BufferStore store(options);
        store.Start();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) store.Add("mqtt", Change("s", i, 50));
        // Flush is given 120 as its limit; false means not every change was committed, and the
        // store's stats name the problem.
        if (!store.Flush(120)) {
            std::fprintf(stderr, "the buffer did not take them: %s\n", store.Stats().problem.c_str());
            return 1;
        }
        seconds = Seconds(Clock::now() - start);
    }
    // Closed: the log is folded into the database file.
    std::uintmax_t bytes = std::filesystem::file_size(options.path);
    // SQLite's write-ahead log and shared-memory files are added when they still exist; the
    // error_code overload of file_size reports a missing file instead of throwing.
    for (const char* extra : {"-wal", "-shm"}) {
        std::error_code missing;
        const auto size = std::filesystem::file_size(options.path + extra, missing);
        if (!missing) bytes += size;
    }
    std::printf("store: %d changes of 50 gates, load %.1f\n", count, LoadAverage());
    // For example 200000 changes committed in 2.50 s print as 80000 changes/s.
    std::printf("  into the database: %.0f changes/s (%.2f s until all were committed)\n", count / seconds, seconds);
    std::printf("  on disk: %ju bytes, %.1f bytes per change\n", bytes,
                static_cast<double>(bytes) / static_cast<double>(count));
    return 0;
}

// The gateway's configuration: the broker on `port` with topic prefix "b", one station "s" on
// ./plc0 whose gates g0 and g1 are KF words DB10.DW20 and DB10.DW21 in group "fast" at 0.01 s, and
// the buffer's replay rate. snprintf cuts the text at 2048 bytes.
std::string Config(int port, double replayRate) {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "[gateway]\nname = \"bench\"\n[mqtt]\nport = %d\nclient_id = \"bench\"\nprefix = \"b\"\n"
                  "refresh = 3600\nmetrics_interval = 5\n[buffer]\nreplay_rate = %g\n[groups]\nfast = 0.01\n"
                  "[[station]]\nname = \"s\"\nport = \"./plc0\"\ntimeout_ms = 500\n"
                  "[[station.gate]]\nname = \"g0\"\naddress = \"DB10.DW20\"\nformat = \"KF\"\ngroup = \"fast\"\n"
                  "[[station.gate]]\nname = \"g1\"\naddress = \"DB10.DW21\"\nformat = \"KF\"\ngroup = \"fast\"\n",
                  port, replayRate);
    return text;
}

// Latency samples in milliseconds. At sorts them in place and takes index floor(share × n),
// clamped to the last: with 300 samples, share 0.95 gives index 285, and share 1.0 gives 300,
// clamped to 299, the largest.
struct Latencies {
    std::vector<double> ms;
    double Mean() const { return std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()); }
    double At(double share) {
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * static_cast<double>(ms.size())))];
    }
};

// Changes g0 in the simulator every 20 to 40 ms until `until` says stop; the
// time from each change to its message at the subscriber.
Latencies Measure(sim::PlcSimulator& simulator, gatewaytest::Client& client, std::uint16_t& value,
                  const std::function<bool(int)>& until) {
    Latencies latencies;
    for (int i = 0; !until(i); ++i) {
        // Sleeps 20 + (i × 7) mod 20 ms, that is 20, 27, 34, 21, 28, ..., so the changes fall at
        // varying phases of the 10 ms poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 7) % 20));
        // The message count is taken before the write so WaitFor looks only at messages after it
        // and not at g0's earlier ones.
        const std::size_t from = client.Count();
        ++value;
        const auto t0 = Clock::now();
        // Writes the word g0 reads, DB10.DW20.
        simulator.WriteBlockWord(10, 20, value);
        const std::uint16_t wanted = value;
        // Waits up to 10000 for the message carrying exactly this value; `value` is a reference
        // that moves on, so the lambda compares with the copy `wanted`.
        const auto got = client.WaitFor(
            "b/s/g0", [&](const gatewaytest::Received& m) { return gatewaytest::ValueOf(m) == wanted; }, 10000, from);
        // A change that never arrives ends the measurement; the samples gathered so far are kept.
        if (!got) break;
        // The latency runs to the time the client stamped on the message, not to when WaitFor
        // returned.
        latencies.ms.push_back(Ms(got->at - t0));
    }
    return latencies;
}

// Two runs of one configuration against one broker and simulator: first a gateway with an empty
// buffer, then, after `count` changes of g1 are written to bench.buffer.sqlite in the folder, one
// that has that backlog while g0 keeps changing. Prints the replay's message rate and g0's latency
// in both runs.
int Replay(int count, double rate) {
    using namespace gatewaytest;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    Broker broker(folder, port);
    broker.Start();
    auto simulator = sim::PlcSimulator::StartOnPty(sim::SimOptions{}, (folder.Path() / "plc0").string());
    // Shared by both runs, so every write in either gives g0 a value it has not had before.
    std::uint16_t value = 1000;

    // Without a backlog.
    Latencies quiet;
    {
        Client client(port, "quiet");
        client.Subscribe("b/s/#");
        Gateway gateway(folder, Config(port, rate), "quiet");
        // Any first message on g0 within 20000 shows the gateway reached the simulator and the
        // broker; without one the gateway's log is printed.
        if (!client.WaitFor(
                "b/s/g0", [](const Received&) { return true; }, 20000)) {
            std::fprintf(stderr, "no first value\n%s\n", gateway.Process().Log().c_str());
            return 1;
        }
        // 300 changes without a backlog.
        quiet = Measure(*simulator, client, value, [](int i) { return i >= 300; });
        // The first gateway is stopped before the buffer file is filled, so the backlog is written
        // while no gateway runs.
        gateway.Stop();
    }
    // The same gateway with `count` changes of g1 in its buffer.
    {
        gateway::BufferStore::Options options;
        options.path = (folder.Path() / "bench.buffer.sqlite").string();
        options.mostInMemory = static_cast<std::size_t>(count) + 1;
        gateway::BufferStore store(options);
        store.Start();
        // Change with one gate names it g0; it is renamed g1 so the backlog never mixes with the
        // live gate's messages.
        for (int i = 0; i < count; ++i) {
            auto change = Change("s", i, 1);
            change.gate = "g1";
            store.Add("mqtt", change);
        }
        // The store is closed at the end of this block, before the second gateway starts.
        store.Flush(120);
    }
    Client client(port, "replay");
    client.Subscribe("b/s/#");
    Gateway gateway(folder, Config(port, rate), "replay");
    if (!client.WaitFor(
            "b/s/g0", [](const Received&) { return true; }, 20000)) {
        std::fprintf(stderr, "no first value\n%s\n", gateway.Process().Log().c_str());
        return 1;
    }
    // Counts the replayed messages the client holds on g1's history topic.
    const auto historyCount = [&] { return client.On("b/s/g1/history").size(); };
    // Samples during the replay only until 90% of the backlog has arrived, so the last samples
    // still fall inside it: with 50000 changes, until 45000 history messages.
    Latencies during = Measure(*simulator, client, value,
                               [&](int) { return historyCount() >= static_cast<std::size_t>(count) * 9 / 10; });
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // Then waits, up to 120 s, for the rest.
    while (historyCount() < static_cast<std::size_t>(count) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto history = client.On("b/s/g1/history");
    // At least two messages are needed for a span between the first and the last.
    if (history.size() < 2 || during.ms.empty()) {
        std::fprintf(stderr, "the replay did not come: %zu messages\n%s\n", history.size(),
                     gateway.Process().Log().c_str());
        return 1;
    }
    const double span = Seconds(history.back().at - history.front().at);
    std::printf(
        "replay: %d buffered changes, replay_rate %g/s, gateway + Mosquitto + subscriber on loopback, load %.1f\n",
        count, rate, LoadAverage());
    // The rate counts intervals: n messages over a span of s seconds give (n − 1) / s, so 50001
    // messages in 10 s give 5000 a second.
    std::printf("  history messages: %zu of %d in %.2f s: %.0f messages/s\n", history.size(), count, span,
                static_cast<double>(history.size() - 1) / span);
    std::printf(
        "  live g0, change to subscriber (poll period 10 ms): without a replay mean %.2f ms, median %.2f, "
        "p95 %.2f (%zu changes)\n",
        quiet.Mean(), quiet.At(0.5), quiet.At(0.95), quiet.ms.size());
    std::printf(
        "                                                   during the replay mean %.2f ms, median %.2f, "
        "p95 %.2f (%zu changes)\n",
        during.Mean(), during.At(0.5), during.At(0.95), during.ms.size());
    // Above 1 the replay slows the live gate.
    std::printf("  during / without: mean %.2f x, median %.2f x\n", during.Mean() / quiet.Mean(),
                during.At(0.5) / quiet.At(0.5));
    gateway.Stop();
    return 0;
}

// A store of `count` changes of 10 stations, then what a replay asks of it
// at its size: the oldest due changes of one station, and an
// acknowledgement (Remove) of each, while the writer deletes the
// acknowledged rows in its own transactions.
int Ledger(int count) {
    gatewaytest::TempFolder folder;
    gateway::BufferStore::Options options;
    options.path = (folder.Path() / "buffer.sqlite").string();
    options.flushDelaySeconds = 0.0;
    // 4LL keeps the product in 64 bits; 4 × 1024³ is 4294967296, beyond a 32-bit int.
    options.limits.maxBytes = 4LL * 1024 * 1024 * 1024;
    options.mostInMemory = static_cast<std::size_t>(count) + 1;
    gateway::BufferStore store(options);
    store.Start();
    constexpr int kStations = 10;
    // Stations s0 to s9 take turns, so s3 holds a tenth of the changes: 100000 of the default
    // 1000000.
    for (int i = 0; i < count; ++i) store.Add("mqtt", Change("s" + std::to_string(i % kStations), i, 50));
    if (!store.Flush(600)) {
        std::fprintf(stderr, "the buffer did not take them: %s\n", store.Stats().problem.c_str());
        return 1;
    }
    constexpr std::size_t kBatch = 256;
    Latencies oldest;
    Latencies acknowledged;
    std::int64_t after = 0;
    // Ids from NextId on are excluded, bounding the reads to the rows present now.
    const std::int64_t before = store.NextId();
    std::size_t replayed = 0;
    const auto start = Clock::now();
    // At most 200000 changes; with the default count s3 runs out first and its empty batch ends
    // the loop.
    while (replayed < 200000) {
        const auto t0 = Clock::now();
        const auto changes = store.Oldest("mqtt", "s3", after, before, kBatch);
        oldest.ms.push_back(Ms(Clock::now() - t0));
        if (changes.empty()) break;
        // Moving `after` to the last id returned makes the next call start past this batch.
        after = changes.back().id;
        for (const auto& change : changes) {
            const auto t1 = Clock::now();
            // Each acknowledgement is timed on its own; the rows are removed one at a time.
            store.Remove(change.id);
            acknowledged.ms.push_back(Ms(Clock::now() - t1));
        }
        replayed += changes.size();
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("ledger: %d changes of %d stations in the buffer, load %.1f\n", count, kStations, LoadAverage());
    // At(1.0) is the largest sample.
    std::printf("  Oldest(%zu) of one station: median %.3f ms, p99 %.3f ms, max %.3f ms (%zu calls)\n", kBatch,
                oldest.At(0.5), oldest.At(0.99), oldest.At(1.0), oldest.ms.size());
    std::printf("  Remove (an acknowledgement): median %.4f ms, p99 %.4f ms, max %.3f ms (%zu calls)\n",
                acknowledged.At(0.5), acknowledged.At(0.99), acknowledged.At(1.0), acknowledged.ms.size());
    std::printf("  %zu changes read and acknowledged in %.2f s: %.0f a second\n", replayed, seconds,
                static_cast<double>(replayed) / seconds);
    return 0;
}

}  // namespace

// A missing or non-numeric count makes atoi give 0, which selects each mode's default; an unknown
// mode prints the usage and returns 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "store") return Store(count > 0 ? count : 200000);
    // The optional third argument is the replay rate, 5000 a second when absent.
    if (mode == "replay") return Replay(count > 0 ? count : 50000, argc > 3 ? std::atof(argv[3]) : 5000.0);
    if (mode == "ledger") return Ledger(count > 0 ? count : 1000000);
    std::fprintf(stderr, "usage: oxak7_buffer_bench store [N] | replay [N [RATE]] | ledger [N]\n");
    return 2;
}
