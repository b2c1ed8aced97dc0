// The Modbus server's figures (bench/README.md, "Modbus server"):
//   oxak7_modbus_bench [SECONDS] [CLIENTS] [RATE]
// The gateway process with one station on a paced 9600 8E1 line (DB10
// words 0-99 mapped to holding registers 0-99, polled every second), a
// Mosquitto broker for its metrics, and CLIENTS libmodbus clients on
// loopback (default 10), each reading the 100 registers for SECONDS
// (default 10), back to back or all together RATE requests a second:
// requests per second, latency p50/p99/max, failed requests, and the
// station's poll overruns while loaded. OXAK7_BENCH_CLIENT_NICE runs the
// clients at that niceness; OXAK7_BENCH_SPIN=1 runs busy loops in their
// place (the same CPU load without the server); OXAK7_BENCH_SIM=PATH runs
// the simulator as that program in a process of its own.
#include <modbus/modbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "plc_simulator.h"

namespace {

using namespace gatewaytest;
using Clock = std::chrono::steady_clock;

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct ClientFigures {
    std::vector<double> latenciesUs;
    std::uint64_t failed = 0;
};

// The clients' niceness (OXAK7_BENCH_CLIENT_NICE, default 0): panels on
// other machines take no CPU from the gateway; here they share its 2 cores.
int ClientNice() {
    const char* value = std::getenv("OXAK7_BENCH_CLIENT_NICE");
    return value == nullptr ? 0 : std::atoi(value);
}

// Each client's pace: `interval` between the starts of two requests, or
// back to back (zero).
void ReadBackToBack(int port, Clock::time_point until, ClientFigures& figures,
                    Clock::duration interval = Clock::duration::zero()) {
    modbus_t* context = modbus_new_tcp("127.0.0.1", port);
    if (context == nullptr || modbus_connect(context) != 0) {
        figures.failed = 1;
        if (context != nullptr) modbus_free(context);
        return;
    }
    modbus_set_slave(context, 1);
    std::uint16_t registers[100];
    figures.latenciesUs.reserve(200000);
    auto next = Clock::now();
    while (Clock::now() < until) {
        if (interval != Clock::duration::zero()) {
            next += interval;
            std::this_thread::sleep_until(next);
        }
        const auto start = Clock::now();
        const int got = modbus_read_registers(context, 0, 100, registers);
        const auto end = Clock::now();
        if (got != 100) {
            ++figures.failed;
            continue;
        }
        figures.latenciesUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    modbus_close(context);
    modbus_free(context);
}

// The station's metrics published after `from`.
std::optional<nlohmann::json> Metrics(Client& client, std::size_t from) {
    const auto message = client.WaitFor(
        "b/press/_metrics", [](const Received&) { return true; }, 20000, from);
    if (!message) return std::nullopt;
    return nlohmann::json::parse(message->payload, nullptr, false);
}

unsigned long long Counter(const nlohmann::json& metrics, const char* name) { return metrics.value(name, 0ULL); }

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    // All clients together ask this many requests a second; 0: as fast as answered.
    const double rate = argc > 3 ? std::max(0.0, std::atof(argv[3])) : 0.0;
    const auto interval =
        rate > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clients / rate))
                 : Clock::duration::zero();
    TempFolder folder;
    const int brokerPort = FreeLoopbackPort();
    const int modbusPort = FreeLoopbackPort();
    Broker broker(folder, brokerPort);
    oxak7::sim::SimOptions options;
    options.baud = 9600;
    // The PLC's line keeps its pace (SCHED_FIFO where the process may), as a real line does.
    const char* realtime = std::getenv("OXAK7_BENCH_REALTIME");
    options.realtime = realtime == nullptr || std::string(realtime) != "0";
    // OXAK7_BENCH_SIM=PATH: the simulator as a process of its own (oxak7-sim), away from the clients.
    const char* simulatorProgram = std::getenv("OXAK7_BENCH_SIM");
    std::unique_ptr<oxak7::sim::PlcSimulator> simulator;
    std::unique_ptr<Child> simulatorProcess;
    if (simulatorProgram != nullptr) {
        simulatorProcess = std::make_unique<Child>(
            std::vector<std::string>{simulatorProgram, "--link", (folder.Path() / "plc0").string(), "--baud", "9600"},
            folder.Path(), "sim.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
        simulator = oxak7::sim::PlcSimulator::StartOnPty(options, (folder.Path() / "plc0").string());
    }
    const std::string config = "[gateway]\nname = \"bench\"\n[mqtt]\nport = " + std::to_string(brokerPort) +
                               "\nclient_id = \"bench\"\nprefix = \"b\"\nrefresh = 3600\nmetrics_interval = 1\n"
                               "[modbus]\nenabled = true\nport = " +
                               std::to_string(modbusPort) + "\nmax_connections = " + std::to_string(clients + 2) +
                               "\n[groups]\nfast = 1\n"
                               "[[station]]\nname = \"press\"\nport = \"./plc0\"\n"
                               "[[station.gate]]\nname = \"status\"\naddress = \"DB10.DW3\"\nformat = \"KH\"\n"
                               "[[station.modbus]]\ndb = 10\nwords = \"0-99\"\nregister = 0\n";
    Gateway gateway(folder, config);
    Client metrics(brokerPort, "bench-metrics");
    metrics.Subscribe("b/press/_metrics");

    // Until the registers are served (the first round has read them).
    const auto ready = Clock::now() + std::chrono::seconds(20);
    ClientFigures probe;
    while (Clock::now() < ready) {
        probe = {};
        ReadBackToBack(modbusPort, Clock::now() + std::chrono::milliseconds(50), probe);
        if (!probe.latenciesUs.empty() && probe.failed == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (probe.latenciesUs.empty()) {
        std::fprintf(stderr, "the server never answered\n%s\n", gateway.Process().Log().c_str());
        return 1;
    }
    const auto before = Metrics(metrics, metrics.Count());
    if (!before) {
        std::fprintf(stderr, "no metrics\n%s\n", gateway.Process().Log().c_str());
        return 1;
    }

    std::vector<ClientFigures> figures(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    for (auto& figure : figures) {
        threads.emplace_back([&, until] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), ClientNice());
            if (std::getenv("OXAK7_BENCH_SPIN") != nullptr) {
                // The same CPU load without the server: a baseline of the line under load.
                while (Clock::now() < until) {
                }
                return;
            }
            ReadBackToBack(modbusPort, until, figure, interval);
        });
    }
    for (auto& thread : threads) thread.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = Metrics(metrics, metrics.Count());
    if (!after) {
        std::fprintf(stderr, "no metrics after the load\n%s\n", gateway.Process().Log().c_str());
        return 1;
    }

    std::vector<double> all;
    std::uint64_t failed = 0;
    for (const auto& figure : figures) {
        all.insert(all.end(), figure.latenciesUs.begin(), figure.latenciesUs.end());
        failed += figure.failed;
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))];
    };
    std::printf(
        "modbus: %d clients (nice %d) x 100 registers, %s, for %.1f s on loopback, load %.1f\n", clients, ClientNice(),
        rate > 0 ? ("paced to " + std::to_string(static_cast<int>(rate)) + " requests/s").c_str() : "back to back",
        wall, LoadAverage());
    std::printf("  %zu requests, %.0f requests/s, %llu failed\n", all.size(), all.size() / wall,
                static_cast<unsigned long long>(failed));
    std::printf("  latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", at(0.50) / 1000, at(0.99) / 1000,
                all.empty() ? 0.0 : all.back() / 1000);
    std::printf(
        "  station press (DB10 words 0-99 and one gate, every 1 s on 9600 8E1): rounds %llu -> %llu, "
        "overruns %llu -> %llu, round %.1f ms before, %.1f ms after (longest %.1f ms)\n",
        Counter(*before, "rounds"), Counter(*after, "rounds"), Counter(*before, "overruns"),
        Counter(*after, "overruns"), before->value("round_ms", 0.0), after->value("round_ms", 0.0),
        after->value("round_ms_max", 0.0));
    std::printf("  station press while loaded: %llu reads, %llu failed, %llu retries\n",
                Counter(*after, "reads") - Counter(*before, "reads"),
                Counter(*after, "failures") - Counter(*before, "failures"),
                Counter(*after, "retries") - Counter(*before, "retries"));
    if (std::getenv("OXAK7_BENCH_LOG") != nullptr) std::fprintf(stderr, "%s", gateway.Process().Log().c_str());
    return 0;
}
