// Measurements of the driver against the in-process PLC simulator on
// pseudo-terminals, with liboxak7.so loaded as a host loads it:
//   oxak7_bench LIB wire [runs]          9600 8E1 line: time per operation against the wire time
//   oxak7_bench LIB cost [ms]            unpaced: operations per second, CPU per operation
//   oxak7_bench LIB loop OP N            unpaced: ColdStart, then N operations OP (read, block,
//                                        write, bit) between two marker calls, for strace and callgrind
//   oxak7_bench LIB stations [n] [ms]    n stations on n lines at 9600, one thread each
//   oxak7_bench LIB ifg [runs]           gaps before the driver's frames with IFG 20 from the file
//   oxak7_bench LIB adapter [runs]       9600 8E1 behind a modelled USB-serial adapter (latency
//                                        timer 16 ms and 1 ms, and none): time against the wire time
// Every figure is printed as "name: value" lines under a heading.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <valgrind/callgrind.h>

#include "bench_host.h"
#include "ideal_master.h"
#include "plc_simulator.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using oxak7::sim::PlcSimulator;
using oxak7::sim::SimOptions;

// Time of one character on the paced line: 8E1 is 11 bits (start, eight data, parity, stop), so at
// 9600 baud each byte takes about 1.146 ms; a run's wire time is its byte count times this.
constexpr double kCharMs = 11.0 * 1000.0 / 9600.0;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

// Takes the vector by value so the sort leaves the caller's order alone; an empty input gives all
// zeros. For an even count the median is the mean of the two middle values, e.g. {1, 2, 3, 4}
// gives 2.5.
Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// Bytes written by this process so far: the driver's frames and the
// simulator's replies (nothing else writes while a measurement runs).
std::uint64_t BytesWritten() {
    // The wchar field counts bytes passed to write calls by every thread of the process, so with
    // the simulator in process a before/after difference covers both directions of the line. If
    // the field is not found the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// User plus system time in milliseconds; `who` is RUSAGE_SELF for the whole process or
// RUSAGE_THREAD for the calling thread only.
double CpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The simulators' threads run under SCHED_FIFO where the process may (root):
// their pacing is then not held up by other work on the machine. Set
// OXAK7_BENCH_REALTIME=0 to measure them as normal threads.
bool g_realtime = true;

// Whether this process may run a thread under SCHED_FIFO.
bool RealtimeAllowed() {
    // The attempt runs on a short-lived thread so the caller's own scheduling policy stays
    // unchanged; the lowest SCHED_FIFO priority is enough to learn whether the call is permitted.
    bool allowed = false;
    std::thread probe([&] {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    });
    probe.join();
    return allowed;
}

void PrintSimulatorThreads() {
    std::printf("simulator threads: %s\n", !g_realtime         ? "normal (OXAK7_BENCH_REALTIME=0)"
                                           : RealtimeAllowed() ? "SCHED_FIFO"
                                                               : "normal (SCHED_FIFO not allowed)");
}

// Waits until the simulator has handled every dialogue that was begun (the
// master's last DLE ACK may still be on its way when the driver returns).
void Settle(const PlcSimulator& sim) {
    // Polls once a millisecond and gives up silently after about a second, so a simulator that
    // never catches up delays the caller but does not stop it.
    for (int i = 0; i < 1000; ++i) {
        const auto c = sim.Counters();
        // A dialogue is finished once it is either completed or dropped; both together reaching
        // the started count means none is still in progress.
        if (c.transactionsCompleted + c.dialoguesDropped >= c.transactionsStarted) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The paced line used by the wire, adapter, stations and ifg modes: 9600 8E1 with no turnaround
// delay, so the measured time can be held against pure wire time.
SimOptions Paced() {
    SimOptions options;
    options.realtime = g_realtime;
    options.baud = 9600;
    options.frame = oxak7::sim::ParseCharacterFrame("8E1");
    options.turnaroundMs = 0.0;
    return options;
}

// The pid modulo 100 keeps the path short: pid 12345 with index 3 gives /tmp/o45_3.
std::string LinkName(int index) { return "/tmp/o" + std::to_string(getpid() % 100) + "_" + std::to_string(index); }

void Check(int32_t result, const char* what) {
    if (result != OXA_DONE) throw std::runtime_error(std::string(what) + " returned " + std::to_string(result));
}

void LoadLine() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    std::printf("load average: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
}

// The simulator's pacing error over a run, from its counters.
void PrintPacing(const char* who, const oxak7::sim::SimCounters& c) {
    // With no paced bytes nothing is printed, which also keeps the mean from dividing by zero.
    if (c.pacedBytes == 0) return;
    std::printf(
        "simulator pacing error (%s): mean %.3f ms, max %.3f ms, %llu of %llu bytes late by more than half a "
        "character\n",
        who, c.totalPacingErrorMs / static_cast<double>(c.pacedBytes), c.maxPacingErrorMs,
        static_cast<unsigned long long>(c.pacedBytesLate), static_cast<unsigned long long>(c.pacedBytes));
}

// Times each operation on the driver and then on the ideal master over the same simulator, and
// prints each against the wire time and the driver against the ideal master.
int Wire(const DriverLibrary& driver, int runs) {
    std::printf("== wire efficiency: 9600 8E1, no turnaround, %d runs each\n", runs);
    LoadLine();
    PrintSimulatorThreads();
    auto sim = PlcSimulator::StartOnPty(Paced(), LinkName(0));
    // All driver runs first: the station's port is opened once, and the
    // ideal master opens the line only after the station has closed it.
    std::vector<double> driverRuns[4], idealRuns[4];
    // These arrays are indexed by the operation's integer value, one slot per entry of
    // kOperations.
    std::uint64_t driverBytes[4] = {}, idealBytes[4] = {};
    oxak7::sim::SimCounters driverPacing[4], idealPacing[4];
    {
        // The station lives in this block so its port is closed before the ideal master opens the
        // line below.
        Station station(driver, 1);
        station.Start(sim->DevicePath());
        for (Operation op : kOperations) {
            const int k = static_cast<int>(op);
            // One unmeasured run first, then Settle and ResetCounters, so the pacing counters
            // saved afterwards cover only the measured runs.
            Check(station.Run(op), "warm-up");
            Settle(*sim);
            sim->ResetCounters();
            for (int i = 0; i < runs; ++i) {
                const std::uint64_t before = BytesWritten();
                const auto start = Clock::now();
                Check(station.Run(op), NameOf(op));
                driverRuns[k].push_back(MsSince(start));
                // Overwritten on every run, so it keeps the byte count of the last run as the
                // operation's bytes on the line.
                driverBytes[k] = BytesWritten() - before;
            }
            Settle(*sim);
            driverPacing[k] = sim->Counters();
        }
        station.End();
    }
    {
        // The ideal master opens the slave side of the pseudo-terminal, while the station was
        // given DevicePath.
        IdealMaster ideal(sim->SlavePath());
        for (Operation op : kOperations) {
            const int k = static_cast<int>(op);
            // Unmeasured warm-up, matching the driver's.
            ideal.Run(op);
            Settle(*sim);
            sim->ResetCounters();
            for (int i = 0; i < runs; ++i) {
                // Reset before each run because the counter accumulates across Run calls;
                // idealBytes then holds one run's bytes.
                ideal.bytes = 0;
                const auto start = Clock::now();
                ideal.Run(op);
                idealRuns[k].push_back(MsSince(start));
                idealBytes[k] = ideal.bytes;
            }
            Settle(*sim);
            idealPacing[k] = sim->Counters();
        }
    }
    for (Operation op : kOperations) {
        const int k = static_cast<int>(op);
        const std::vector<double>& driverMs = driverRuns[k];
        const std::vector<double>& idealMs = idealRuns[k];
        std::vector<double> ratioWire, ratioIdealWire, ratioIdeal;
        // Wire time comes from the driver's own byte count: 50 bytes, for instance, give 50 ×
        // 1.146 ≈ 57.3 ms.
        const double wireMs = static_cast<double>(driverBytes[k]) * kCharMs;
        const Spread idealSpread = SpreadOf(idealMs);
        for (double ms : driverMs) {
            ratioWire.push_back(ms / wireMs);
            // Each driver run is divided by the ideal master's median, not by a paired ideal run.
            ratioIdeal.push_back(ms / idealSpread.median);
        }
        // The ideal master's ratio uses its own byte count, which can differ from the driver's.
        for (double ms : idealMs) ratioIdealWire.push_back(ms / (static_cast<double>(idealBytes[k]) * kCharMs));
        const Spread d = SpreadOf(driverMs), w = SpreadOf(ratioWire), iw = SpreadOf(ratioIdealWire),
                     r = SpreadOf(ratioIdeal);
        std::printf("-- %s\n", NameOf(op));
        std::printf("bytes on the line: %llu (ideal master %llu)\n", static_cast<unsigned long long>(driverBytes[k]),
                    static_cast<unsigned long long>(idealBytes[k]));
        std::printf("wire time ms: %.1f\n", wireMs);
        std::printf("driver ms: median %.2f min %.2f max %.2f\n", d.median, d.min, d.max);
        std::printf("ideal master ms: median %.2f min %.2f max %.2f\n", idealSpread.median, idealSpread.min,
                    idealSpread.max);
        std::printf("ratio driver/wire: median %.4f min %.4f max %.4f\n", w.median, w.min, w.max);
        std::printf("ratio ideal master/wire: median %.4f min %.4f max %.4f\n", iw.median, iw.min, iw.max);
        std::printf("ratio driver/ideal master: median %.4f min %.4f max %.4f\n", r.median, r.min, r.max);
        PrintPacing("driver runs", driverPacing[k]);
        PrintPacing("ideal master runs", idealPacing[k]);
    }
    return 0;
}

// A single read and a word write through the simulator's adapter model:
// every reply of the PLC waits for the adapter's next latency tick.
int Adapter(const DriverLibrary& driver, int runs) {
    std::printf("== USB-serial adapter: 9600 8E1, no turnaround, %d runs each\n", runs);
    LoadLine();
    PrintSimulatorThreads();
    // A fresh simulator and station for each latency tick; 0 is the run without the adapter model,
    // as the heading line says.
    for (unsigned latencyMs : {0u, 16u, 1u}) {
        SimOptions options = Paced();
        options.adapterLatencyMs = latencyMs;
        auto sim = PlcSimulator::StartOnPty(options, LinkName(0));
        Station station(driver, 1);
        station.Start(sim->DevicePath());
        for (Operation op : {Operation::SingleRead, Operation::WordWrite}) {
            Check(station.Run(op), "warm-up");
            std::vector<double> ms, ratio;
            std::uint64_t bytes = 0;
            for (int i = 0; i < runs; ++i) {
                const std::uint64_t before = BytesWritten();
                const auto start = Clock::now();
                Check(station.Run(op), NameOf(op));
                ms.push_back(MsSince(start));
                // As in Wire, the last run's count stands for the operation.
                bytes = BytesWritten() - before;
            }
            const double wireMs = static_cast<double>(bytes) * kCharMs;
            for (double one : ms) ratio.push_back(one / wireMs);
            const Spread d = SpreadOf(ms), r = SpreadOf(ratio);
            std::printf("-- %s, adapter latency %u ms%s\n", NameOf(op), latencyMs,
                        latencyMs == 0 ? " (no adapter)" : "");
            std::printf("wire time ms: %.1f\n", wireMs);
            std::printf("driver ms: median %.2f min %.2f max %.2f\n", d.median, d.min, d.max);
            std::printf("ratio driver/wire: median %.4f min %.4f max %.4f\n", r.median, r.min, r.max);
        }
        station.End();
        // Closing the station first, then waiting for the simulator, before it is destroyed at the
        // end of the iteration.
        Settle(*sim);
    }
    return 0;
}

int Cost(const DriverLibrary& driver, int ms) {
    std::printf("== software cost: unpaced pseudo-terminal, %d ms per operation\n", ms);
    LoadLine();
    // Default options leave the line unpaced, so the figures show the software's own cost rather
    // than wire time.
    auto sim = PlcSimulator::StartOnPty(SimOptions{}, LinkName(0));
    Station station(driver, 1);
    station.Start(sim->DevicePath());
    for (Operation op : kOperations) {
        Check(station.Run(op), "warm-up");
        // RUSAGE_THREAD measures only this thread, which makes the driver calls; RUSAGE_SELF also
        // takes in the simulator's threads.
        const double threadBefore = CpuMs(RUSAGE_THREAD), processBefore = CpuMs(RUSAGE_SELF);
        const auto start = Clock::now();
        int count = 0;
        // Runs operations until `ms` milliseconds have passed; the rate divides by the measured
        // elapsed time, not by `ms`.
        while (MsSince(start) < ms) {
            Check(station.Run(op), NameOf(op));
            ++count;
        }
        const double elapsed = MsSince(start);
        const double thread = CpuMs(RUSAGE_THREAD) - threadBefore, process = CpuMs(RUSAGE_SELF) - processBefore;
        std::printf("-- %s\n", NameOf(op));
        std::printf("operations per second: %.0f\n", count * 1000.0 / elapsed);
        std::printf("host thread CPU per operation us: %.1f\n", thread * 1000.0 / count);
        std::printf("process CPU per operation us (with the simulator): %.1f\n", process * 1000.0 / count);
    }
    station.End();
    return 0;
}

int Loop(const DriverLibrary& driver, Operation op, int count) {
    auto sim = PlcSimulator::StartOnPty(SimOptions{}, LinkName(0));
    Station station(driver, 1);
    station.Start(sim->DevicePath());
    Check(station.Run(op), "warm-up");
    // A getppid call does nothing here but stands out in an strace log as the start of the
    // measured calls.
    syscall(SYS_getppid);  // marker for strace: the measured calls begin
    // Toggles callgrind's collection so only the N measured operations are counted; outside
    // valgrind the macro has no effect.
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < count; ++i) Check(station.Run(op), NameOf(op));
    CALLGRIND_TOGGLE_COLLECT;
    syscall(SYS_getppid);  // marker: they end
    station.End();
    return 0;
}

// Single reads on `count` stations at once for `ms`; returns the reads per
// second of each station.
std::vector<double> StationRates(const DriverLibrary& driver, int count, int ms, double* hostCpuMs,
                                 double* processCpuMs, std::vector<std::unique_ptr<PlcSimulator>>& sims) {
    // One slot per station thread, each written only by its own thread and read after the joins.
    std::vector<double> rates(count);
    std::vector<double> cpu(count);
    // Each thread increments `ready` after starting its station (or failing to), and all spin on
    // `go`, so the timed loops begin together once every station is open.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const double processBefore = CpuMs(RUSAGE_SELF);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Station numbers start at 1; thread i uses simulator i.
            Station station(driver, static_cast<std::uint32_t>(i + 1));
            try {
                station.Start(sims[i]->DevicePath());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "station %d: %s\n", i + 1, e.what());
                ++failures;
                // A failed start still counts as ready so the main thread's wait ends; that
                // station's rate and CPU stay 0.
                ++ready;
                return;
            }
            ++ready;
            while (!go) std::this_thread::yield();
            const double before = CpuMs(RUSAGE_THREAD);
            const auto start = Clock::now();
            int done = 0;
            while (MsSince(start) < ms) {
                // A failed read is counted in `failures` but still counted in `done`, so it is
                // part of the rate.
                if (station.Run(Operation::SingleRead) != OXA_DONE) ++failures;
                ++done;
            }
            rates[i] = done * 1000.0 / MsSince(start);
            cpu[i] = CpuMs(RUSAGE_THREAD) - before;
            station.End();
        });
    }
    while (ready < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    go = true;
    for (auto& thread : threads) thread.join();
    *processCpuMs = CpuMs(RUSAGE_SELF) - processBefore;
    *hostCpuMs = 0;
    // Host CPU is the sum of the station threads' own CPU time, without the simulators.
    for (double c : cpu) *hostCpuMs += c;
    if (failures > 0) std::printf("failed reads: %d\n", failures.load());
    return rates;
}

int Stations(const DriverLibrary& driver, int count, int ms) {
    std::printf("== many stations: %d lines at 9600 8E1, single reads for %d ms\n", count, ms);
    LoadLine();
    PrintSimulatorThreads();
    std::vector<std::unique_ptr<PlcSimulator>> sims;
    // One paced simulator per line, each with its own link name.
    for (int i = 0; i < count; ++i) sims.push_back(PlcSimulator::StartOnPty(Paced(), LinkName(i)));

    double hostCpu = 0, processCpu = 0;
    // Baseline: a single station alone on the first line, before all lines run together.
    const std::vector<double> single = StationRates(driver, 1, ms, &hostCpu, &processCpu, sims);
    std::printf("single station reads per second: %.3f (host CPU %.1f ms, process %.1f ms)\n", single[0], hostCpu,
                processCpu);
    Settle(*sims[0]);
    PrintPacing("single station", sims[0]->Counters());
    // Counters cleared so the pacing figures below cover only the run with every line busy.
    for (auto& sim : sims) sim->ResetCounters();
    const std::vector<double> rates = StationRates(driver, count, ms, &hostCpu, &processCpu, sims);
    std::vector<double> ratios;
    // Example: a station managing 4.0 reads a second against a single-station 4.2 gives a ratio of
    // about 0.952.
    for (double rate : rates) ratios.push_back(rate / single[0]);
    const Spread r = SpreadOf(ratios), s = SpreadOf(rates);
    std::printf("per station reads per second: median %.3f min %.3f max %.3f\n", s.median, s.min, s.max);
    std::printf("ratio to the single station: median %.3f min %.3f max %.3f\n", r.median, r.min, r.max);
    // Percent of one core: 150 ms of CPU in a 10000 ms run is 1.5 %.
    std::printf("host threads CPU: %.1f ms in %d ms (%.2f %% of one core)\n", hostCpu, ms, hostCpu * 100.0 / ms);
    std::printf("process CPU with the %d simulators: %.1f ms (%.2f %% of one core)\n", count, processCpu,
                processCpu * 100.0 / ms);
    // The simulators' own pacing with every line busy: each one's mean
    // error, and the worst byte of all.
    std::vector<double> means;
    // Sums over all lines for one overall figure; the max is the worst single byte of any line.
    oxak7::sim::SimCounters all;
    for (auto& sim : sims) {
        Settle(*sim);
        const auto c = sim->Counters();
        // Lines that paced nothing are left out of both the per-line means and the totals.
        if (c.pacedBytes == 0) continue;
        means.push_back(c.totalPacingErrorMs / static_cast<double>(c.pacedBytes));
        all.pacedBytes += c.pacedBytes;
        all.pacedBytesLate += c.pacedBytesLate;
        all.totalPacingErrorMs += c.totalPacingErrorMs;
        all.maxPacingErrorMs = std::max(all.maxPacingErrorMs, c.maxPacingErrorMs);
    }
    const Spread m = SpreadOf(means);
    std::printf("simulators' mean pacing error per line ms: median %.3f min %.3f max %.3f\n", m.median, m.min, m.max);
    PrintPacing("all lines", all);

    return 0;
}

int Ifg(const DriverLibrary& driver, int runs) {
    std::printf("== inter-frame gap: IFG 20 from OXAK701.INT, 9600 8E1, %d single reads\n", runs);
    LoadLine();
    PrintSimulatorThreads();
    auto sim = PlcSimulator::StartOnPty(Paced(), LinkName(0));
    Station station(driver, 1);
    {
        // ColdStart reads the station's initialization file from the current folder.
        const oxak7::hostkit::WorkingFolder folder("oxak7-bench");
        // Written while the working folder is current, and the station is started in the same
        // block, so ColdStart finds the file.
        folder.WriteFile("OXAK701.INT", "IFG=20\n");
        station.Start(sim->DevicePath());
    }
    Check(station.Run(Operation::SingleRead), "warm-up");
    Settle(*sim);
    sim->ResetCounters();
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) Check(station.Run(Operation::SingleRead), "single read");
    // Mean time per read over the whole loop, including the host's time between calls.
    const double perRead = MsSince(start) / runs;
    station.End();
    Settle(*sim);
    // Gaps inside the dialogues, and before the STX of each dialogue but the
    // first of an operation (that one also holds the host's time between calls).
    std::vector<double> inside, beforeStx;
    // A single read is two dialogues, the lookup and the read, so openings alternate: index 0, 2,
    // 4 are lookups (they hold the host's time between calls) and 1, 3, 5 are the reads' STX
    // behind the lookup.
    int opened = 0;
    for (const auto& gap : sim->MasterFrameGapLog()) {
        if (!gap.opensDialogue)
            inside.push_back(gap.ms);
        else if (opened++ % 2 == 1)
            beforeStx.push_back(gap.ms);
    }
    const auto c = sim->Counters();
    const Spread g = SpreadOf(inside), x = SpreadOf(beforeStx);
    std::printf("gaps inside dialogues: %zu (counters: %llu, min %.3f max %.3f)\n", inside.size(),
                static_cast<unsigned long long>(c.masterFrameGaps), c.minMasterFrameGapMs, c.maxMasterFrameGapMs);
    std::printf("gap ms: median %.3f min %.3f max %.3f\n", g.median, g.min, g.max);
    int below = 0, above = 0;
    for (double ms : inside) {
        // With IFG 20 configured, gaps under 20 ms are short of it and gaps over 22 ms exceed it
        // by more than 2 ms.
        below += ms < 20.0;
        above += ms > 22.0;
    }
    std::printf("gaps below 20 ms: %d, above 22 ms: %d\n", below, above);
    std::printf("gap before the read's STX (behind the lookup) ms: median %.3f min %.3f max %.3f (%zu)\n", x.median,
                x.min, x.max, beforeStx.size());
    std::printf("single read with IFG 20 ms: %.1f\n", perRead);
    PrintPacing("IFG run", c);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The library path and a mode are required; a missing argument returns 2.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBOXAK7 wire|cost|loop|stations|ifg|adapter [args]\n", argv[0]);
        return 2;
    }
    try {
        DriverLibrary driver;
        std::string error;
        if (!driver.Load(argv[1], error))
            throw std::runtime_error("cannot load " + std::string(argv[1]) + ": " + error);
        const char* realtime = std::getenv("OXAK7_BENCH_REALTIME");
        // Set before any mode runs; any value other than "0" keeps SCHED_FIFO where allowed.
        g_realtime = realtime == nullptr || std::string(realtime) != "0";
        const std::string mode = argv[2];
        // Optional numeric argument at position i with a fallback; std::stoi throws on non-numeric
        // text, which lands in the catch below and returns 1.
        auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
        // Stays 2 for an unknown mode, and for loop with fewer than two further arguments, which
        // falls through to the unknown mode message.
        int rc = 2;
        if (mode == "wire")
            rc = Wire(driver, arg(3, 20));
        else if (mode == "cost")
            rc = Cost(driver, arg(3, 2000));
        else if (mode == "loop" && argc >= 5)
            rc = Loop(driver, ParseOperation(argv[3]), std::stoi(argv[4]));
        else if (mode == "stations")
            rc = Stations(driver, arg(3, 32), arg(4, 10000));
        else if (mode == "ifg")
            rc = Ifg(driver, arg(3, 20));
        else if (mode == "adapter")
            rc = Adapter(driver, arg(3, 20));
        else
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oxak7_bench: %s\n", e.what());
        return 1;
    }
}
