// The gateway's figures (bench/README.md, "Gateway"):
//   oxak7_gateway_bench plan [ROUNDS]    the poll plan's round against the wire time of its reads, and
//                                        against one read per gate: 50 gates in 3 data blocks, 9600 8E1
//   oxak7_gateway_bench latency [N]      a value changed in the simulator until its message reaches a
//                                        subscriber (gateway process, Mosquitto, paced line)
//   oxak7_gateway_bench cpu [SECONDS]    the gateway process's CPU with 8 stations on 8 paced lines
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "gateway_fixture.h"
#include "oxak7/hostkit/hostkit.h"
#include "plc_simulator.h"
#include "poll_plan.h"

namespace {

using namespace oxak7;
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The simulator runs real-time unless OXAK7_BENCH_REALTIME is exactly "0"; unset, or any other
// value such as "no", keeps it on.
bool Realtime() {
    const char* value = std::getenv("OXAK7_BENCH_REALTIME");
    return value == nullptr || std::string(value) != "0";
}

// The first field of /proc/loadavg, the one-minute load average; 0 when it cannot be read.
double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Data blocks 11, 12 and 13 of 128 words, at addresses and with values free
// of DLE bytes, so the wire carries no doubled bytes.
sim::SimOptions PacedOptions() {
    sim::SimOptions options;
    options.baud = 9600;
    options.realtime = Realtime();
    for (int db = 11; db <= 13; ++db) {
        // Blocks start at 0x2000, 0x2200 and 0x2400 for DB11, DB12 and DB13, 0x200 apart, so the
        // 128-word blocks never overlap.
        const auto start = static_cast<std::uint16_t>(0x2000 + (db - 11) * 0x0200);
        options.image.blocks[static_cast<std::uint8_t>(db)] =
            sim::DataBlock{static_cast<std::uint8_t>(db), start, 128, sim::DefaultBlockHeader(128)};
        // Every word gets the same value, so any read returns it until the test writes another.
        for (int w = 0; w < 128; ++w) options.image.SetWord(static_cast<std::uint16_t>(start + w), 0x0505);
    }
    return options;
}

// 50 gates scattered over the three blocks.
std::string ScatteredStation(const std::string& name, const std::string& port, int gates, const std::string& group) {
    // Station text for `gates` gates named g0, g1, ..., all KF words in `group`, with a 500 ms
    // time-out.
    std::string text = "[[station]]\nname = \"" + name + "\"\nport = \"" + port + "\"\ntimeout_ms = 500\n";
    for (int i = 0; i < gates; ++i) {
        // Gate i goes to DB(11 + i mod 3), word (i × 7) mod 120: i = 5 gives DB13.DW35, i = 20
        // gives DB13.DW20. Every word stays below 120, inside the blocks of 128.
        text += "[[station.gate]]\nname = \"g" + std::to_string(i) + "\"\naddress = \"DB" + std::to_string(11 + i % 3) +
                ".DW" + std::to_string((i * 7) % 120) + "\"\nformat = \"KF\"\ngroup = \"" + group + "\"\n";
    }
    return text;
}

struct RoundFigures {
    // min starts huge so the first round replaces it.
    double mean = 0, min = 1e300, max = 0;
};

// Times `rounds` rounds, each issuing every planned read once in order; the figures are of whole
// rounds. A failed read ends the process with 1.
RoundFigures MeasureRounds(hostkit::Station& station, const std::vector<gateway::PlannedRead>& reads, int rounds) {
    RoundFigures figures;
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (const auto& read : reads) {
            // The buffer is sized to the read's word count.
            std::vector<std::uint16_t> words(static_cast<std::size_t>(read.count));
            if (station.ReadBlock(read.db, read.word, words) != OXA_DONE) {
                std::fprintf(stderr, "read of DB%d failed\n", read.db);
                std::exit(1);
            }
        }
        const double ms = Ms(Clock::now() - start);
        total += ms;
        figures.min = std::min(figures.min, ms);
        figures.max = std::max(figures.max, ms);
    }
    figures.mean = total / rounds;
    return figures;
}

// Plans the 50-gate station from parsed configuration text, builds the one-read-per-gate
// alternative from the same gates, and times both over one started station on the paced simulator.
// The port in the text only completes the configuration; the reads go to the simulator's
// pseudo-terminal.
int Plan(int rounds) {
    const std::string text = "[groups]\nfast = 1\n" + ScatteredStation("s", "/dev/null", 50, "fast");
    const auto loaded = gateway::ParseConfig(text, "bench.toml", {});
    if (!loaded.config) {
        std::fprintf(stderr, "%s\n", gateway::Describe("bench.toml", loaded.errors[0]).c_str());
        return 1;
    }
    const auto& station = loaded.config->stations[0];
    // The text defines only the group "fast", so the station's plan has it as its first group.
    const gateway::StationPlan plan = gateway::PlanStation(station, *loaded.config);
    const auto& coalesced = plan.groups[0].reads;
    std::vector<gateway::GateSpan> spans;
    for (std::size_t i = 0; i < station.gates.size(); ++i) {
        // One word per gate, with the gate's index carried along.
        spans.push_back({station.gates[i].address.db, station.gates[i].address.word, 1, static_cast<int>(i)});
    }
    const auto separate = gateway::OneReadPerGate(spans);

    auto simulator = sim::PlcSimulator::StartOnPty(PacedOptions());
    hostkit::DriverLibrary driver;
    std::string error;
    if (!driver.Load(OXAK7_LIBRARY_PATH, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    hostkit::Station host(driver, 1);
    host.Info();
    // The slave side of the simulator's pseudo-terminal is the station's port.
    if (host.ColdStart(simulator->SlavePath(), 50) != OXA_DONE) {
        std::fprintf(stderr, "cannot open %s\n", simulator->SlavePath().c_str());
        return 1;
    }
    std::printf("plan: 50 gates in DB11..13 at 9600 8E1, %d rounds each, load %.1f, simulator %s\n", rounds,
                LoadAverage(), Realtime() ? "SCHED_FIFO where allowed" : "normal thread");
    RoundFigures figures[2];
    const std::vector<gateway::PlannedRead>* plans[2] = {&coalesced, &separate};
    const char* names[2] = {"coalesced", "one read per gate"};
    // Both plans run one after the other on the same open station, so they share the line and the
    // load.
    for (int p = 0; p < 2; ++p) {
        figures[p] = MeasureRounds(host, *plans[p], rounds);
        // The wire time is what the plan's timing says its reads take on the line; the ratio to it
        // shows what a round spends beyond that.
        const double wire = gateway::WireMs(*plans[p], plan.timing);
        std::printf("  %-18s %3zu reads, wire %7.1f ms; round mean %7.1f ms (min %7.1f, max %7.1f) = %.3f x wire\n",
                    names[p], plans[p]->size(), wire, figures[p].mean, figures[p].min, figures[p].max,
                    figures[p].mean / wire);
    }
    // The ratio of the means: 1000 ms a round for one read per gate against 250 ms coalesced
    // prints 4.00.
    std::printf("  coalesced is %.2f x faster than one read per gate\n", figures[1].mean / figures[0].mean);
    host.EndOxa();
    return 0;
}

// The common head of the configurations: broker port, prefix "b", and the group "fast" with its
// period in seconds.
std::string Head(int port, double period) {
    std::ostringstream text;
    text << "[gateway]\nname = \"bench\"\n[mqtt]\nport = " << port
         << "\nclient_id = \"bench\"\nprefix = \"b\"\nrefresh = 3600\nmetrics_interval = 5\n[groups]\nfast = " << period
         << "\n";
    return text.str();
}

// Times `samples` changes of one gate from the simulator's write to the subscriber's message,
// through the gateway process and a broker on loopback.
int Latency(int samples) {
    using namespace gatewaytest;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    Broker broker(folder, port);
    auto simulator = sim::PlcSimulator::StartOnPty(PacedOptions(), (folder.Path() / "plc0").string());
    const double period = 0.25;
    // With one gate, g0 is DB11.DW0, the word written below.
    std::string config = Head(port, period) + ScatteredStation("s", "./plc0", 1, "fast");
    Gateway gateway(folder, config);
    Client client(port, "latency");
    client.Subscribe("b/s/g0");
    // The first good message shows the station is up before any change is timed.
    if (!client.WaitFor(
            "b/s/g0", [](const Received& m) { return QualityOf(m) == "good"; }, 20000)) {
        std::fprintf(stderr, "no first value\n%s\n", gateway.Process().Log().c_str());
        return 1;
    }
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        // Changes at no fixed phase against the poll period.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 200));
        // Counted before the write so only later messages can match.
        const std::size_t from = client.Count();
        // 100 + i differs each sample, so a match is this change and not an earlier one.
        const auto value = static_cast<std::uint16_t>(100 + i);
        const auto t0 = Clock::now();
        simulator->WriteBlockWord(11, 0, value);
        const auto got = client.WaitFor(
            "b/s/g0", [&](const Received& m) { return ValueOf(m) == value; }, 10000, from);
        if (!got) {
            std::fprintf(stderr, "value %u never arrived\n", value);
            return 1;
        }
        // The latency runs to when WaitFor returned.
        latencies.push_back(Ms(Clock::now() - t0));
    }
    // Sorted for min, median and max; the median is element size/2, the upper middle on an even
    // count.
    std::sort(latencies.begin(), latencies.end());
    const double mean =
        std::accumulate(latencies.begin(), latencies.end(), 0.0) / static_cast<double>(latencies.size());
    std::printf(
        "latency: %d changes, poll period %.0f ms, one gate (a read of 101 ms on the wire) on a 9600 8E1 line, load "
        "%.1f\n",
        samples, period * 1000, LoadAverage());
    std::printf("  change to subscriber: min %.1f ms, median %.1f ms, mean %.1f ms, max %.1f ms\n", latencies.front(),
                latencies[latencies.size() / 2], mean, latencies.back());
    return 0;
}

// Reads utime and stime from /proc/<pid>/stat. The command name in parentheses may hold spaces, so
// parsing starts two characters past the last ')', at field 3, the state; fields 14 and 15 are
// user and system time in clock ticks, divided by the ticks per second.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        fields >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The VmRSS line of /proc/<pid>/status, in kB; stol skips the spaces after "VmRSS:" and stops at "
// kB". 0 when the line is absent.
long ProcessRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Eight simulators on pseudo-terminals and eight stations of 20 gates polled every 0.5 s; once
// every station has published its metrics, the gateway's CPU seconds and the simulators' completed
// transactions are sampled before and after `seconds` of sleep.
int Cpu(int seconds) {
    using namespace gatewaytest;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    Broker broker(folder, port);
    std::vector<std::unique_ptr<sim::PlcSimulator>> simulators;
    std::string config = Head(port, 0.5);
    for (int s = 0; s < 8; ++s) {
        const std::string link = "plc" + std::to_string(s);
        simulators.push_back(sim::PlcSimulator::StartOnPty(PacedOptions(), (folder.Path() / link).string()));
        config += ScatteredStation("s" + std::to_string(s), "./" + link, 20, "fast");
    }
    Gateway gateway(folder, config);
    Client client(port, "cpu");
    client.Subscribe("b/+/_metrics");
    for (int s = 0; s < 8; ++s) {
        // Each station's first _metrics message, waited for up to 30000, shows it is running
        // before measuring begins.
        if (!client.WaitFor(
                "b/s" + std::to_string(s) + "/_metrics", [](const Received&) { return true; }, 30000)) {
            std::fprintf(stderr, "station s%d silent\n%s\n", s, gateway.Process().Log().c_str());
            return 1;
        }
    }
    const pid_t pid = gateway.Process().Pid();
    // CPU and transactions are differences across the sleep, so start-up is left out.
    const double cpu0 = ProcessCpuSeconds(pid);
    std::uint64_t transactions0 = 0;
    for (auto& simulator : simulators) transactions0 += simulator->Counters().transactionsCompleted;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Wall time is measured, not taken to equal `seconds`.
    const double wall = Ms(Clock::now() - t0) / 1000.0;
    const double cpu = ProcessCpuSeconds(pid) - cpu0;
    std::uint64_t transactions = 0;
    for (auto& simulator : simulators) transactions += simulator->Counters().transactionsCompleted;
    std::printf(
        "cpu: 8 stations x 20 gates (3 reads a round) every 500 ms on 8 paced 9600 8E1 lines, %d s, load %.1f\n",
        seconds, LoadAverage());
    // CPU as a share of one core: 2 s of CPU in 20 s wall prints 10.0 %.
    std::printf("  gateway process: %.2f s CPU in %.1f s = %.1f %% of one core; RSS %ld kB; %.0f reads/s\n", cpu, wall,
                100.0 * cpu / wall, ProcessRssKb(pid), static_cast<double>(transactions - transactions0) / 2 / wall);
    return 0;
}

}  // namespace

// A missing or non-numeric count gives 0, which selects the default: 10 rounds, 20 samples or 20
// seconds; an unknown mode prints the usage and returns 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "plan") return Plan(count > 0 ? count : 10);
    if (mode == "latency") return Latency(count > 0 ? count : 20);
    if (mode == "cpu") return Cpu(count > 0 ? count : 20);
    std::fprintf(stderr, "usage: oxak7_gateway_bench plan [ROUNDS] | latency [N] | cpu [SECONDS]\n");
    return 2;
}
