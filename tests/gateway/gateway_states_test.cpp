// What the gateway says of a station is true, on a bad day as on a good
// one: a broker that is away costs no more than one that is there, a PLC
// that never answered is never "online", one bad gate is a fault of that
// gate alone, the port can be handed to an engineer and taken back, and
// `--check --live` reads every gate once. The gateway program between a
// real Mosquitto broker and the simulator on pseudo-terminals.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"

namespace gatewaytest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

std::string Head(int port, int refreshSeconds = 3600) {
    return "[gateway]\nname = \"gw\"\n"
           "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
           std::to_string(port) +
           "\nclient_id = \"gw-states\"\nprefix = \"t\"\nreconnect_min = 1\nreconnect_max = 2\n"
           "refresh = " +
           std::to_string(refreshSeconds) +
           "\nmetrics_interval = 1\n"
           "[groups]\nfast = 0.1\nslow = 2\n";
}

// A station on `port` with quick time-outs and reopenings; `more` adds keys.
std::string StationHead(const std::string& name, const std::string& port, const std::string& more = {}) {
    return "[[station]]\nname = \"" + name + "\"\nport = \"" + port +
           "\"\ntimeout_ms = 100\nfail_rounds = 2\nreopen_min = 0.2\nreopen_max = 1\n" + more;
}

std::string Gate(const std::string& name, const std::string& address, const std::string& format,
                 const std::string& group = "fast") {
    return "[[station.gate]]\nname = \"" + name + "\"\naddress = \"" + address + "\"\nformat = \"" + format +
           "\"\ngroup = \"" + group + "\"\n";
}

// Four gates in three blocks, all of the fast group.
std::string FourGates() {
    return Gate("level", "DB1.DW0", "KF") + Gate("temp", "DB10.DW6", "KF") + Gate("flow", "DB20.DW2", "KG") +
           Gate("count", "DB16.DW1", "KF");
}

Json Parsed(const Received& message) { return Json::parse(message.payload, nullptr, false); }

bool Good(const Received& message) { return QualityOf(message) == "good"; }
bool Stale(const Received& message) { return QualityOf(message) == "stale"; }
auto Payload(const std::string& text) {
    return [text](const Received& message) { return message.payload == text; };
}
bool Any(const Received&) { return true; }

// The CPU time a process has used so far (user and system), from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (field.size() < 13) return -1.0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(field[11]) + std::stod(field[12])) / ticks;
}

// How often the process's threads have given up the CPU to wait so far:
// each wake of a thread that then waits again counts one.
long Waits(pid_t pid) {
    long total = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

struct Cost {
    double cpuSeconds = 0.0;
    long waits = 0;
};

Cost CostOver(pid_t pid, std::chrono::milliseconds span) {
    const double cpu = CpuSeconds(pid);
    const long waits = Waits(pid);
    std::this_thread::sleep_for(span);
    return Cost{CpuSeconds(pid) - cpu, Waits(pid) - waits};
}

// Another program takes the port as the driver does (an exclusive lock on
// it): true when it could.
bool AnotherProgramTakesThePort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

// A broker, the gateway and the simulators of one test.
class StatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_);
    }

    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    void StartGateway(const std::string& config) { gateway_ = std::make_unique<Gateway>(folder_, config); }

    std::unique_ptr<Client> Subscribed(const std::string& filter, const std::string& id = "watcher") {
        auto client = std::make_unique<Client>(port_, id);
        EXPECT_TRUE(client->Subscribe(filter));
        return client;
    }

    // The last message on `topic`, or nothing.
    static std::optional<Received> Last(const Client& client, const std::string& topic) {
        const auto all = client.On(topic);
        if (all.empty()) return std::nullopt;
        return all.back();
    }

    static std::string Payloads(const std::vector<Received>& messages) {
        std::string text;
        for (const auto& message : messages) text += " " + message.payload;
        return text;
    }

    std::string Log() { return gateway_->Process().Log(); }

    TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Gateway> gateway_;
};

// 1. With the broker away the gateway costs what it costs with the broker
// there: polling only (no thread loops on a refresh time left in the past).
TEST_F(StatesTest, TheBrokerAwayCostsNoMoreCpuThanTheBrokerThere) {
    auto sim = StartSimulator(folder_, "plc0");
    {
        auto client = Subscribed("t/press/#");
        StartGateway(Head(port_, 2) + StationHead("press", "./plc0") + FourGates());
        for (const std::string gate : {"level", "temp", "flow", "count"}) {
            ASSERT_TRUE(client->WaitFor("t/press/" + gate, Good, kWaitMs)) << gate << "\n" << Log();
        }
    }
    const pid_t pid = gateway_->Process().Pid();
    ASSERT_GE(CpuSeconds(pid), 0.0);
    const auto span = 6s;
    const Cost there = CostOver(pid, span);
    broker_->Stop();
    // Past the refresh time (2 s) every gate is due again while nothing can be published.
    const Cost away = CostOver(pid, span);
    std::cout << "gateway over " << span.count() << " s: broker there " << there.cpuSeconds << " s of CPU, "
              << there.waits << " waits; broker away " << away.cpuSeconds << " s of CPU, " << away.waits << " waits\n";
    RecordProperty("cpu_broker_there_s", std::to_string(there.cpuSeconds));
    RecordProperty("cpu_broker_away_s", std::to_string(away.cpuSeconds));
    EXPECT_LT(away.cpuSeconds, 1.5 * there.cpuSeconds + 0.2);
    // Its threads wake as often as with the broker there (a few reconnect attempts more).
    EXPECT_LT(away.waits, 1.5 * static_cast<double>(there.waits) + 100);

    // Polling went on, and the values are there again once the broker is.
    EXPECT_GT(sim->Counters().transactionsCompleted, 0U);
    broker_->Start();
    auto after = Subscribed("t/press/#", "after");
    EXPECT_TRUE(after->WaitFor("t/press/temp", Good, 3 * kWaitMs));
    EXPECT_TRUE(after->WaitFor("t/press/_status", Payload("online"), kWaitMs));
}

// 2. A line on which nothing answers is never "online": the station goes
// from starting to no_answer to reopening, its gates are bad, and a broker
// that comes back meanwhile hears the same.
struct SilentLine {
    const char* name;
    bool simulator;  // a simulator that never answers; else a pseudo-terminal with nothing on it
};

void PrintTo(const SilentLine& line, std::ostream* out) { *out << line.name; }

class SilentLineTest : public StatesTest, public ::testing::WithParamInterface<SilentLine> {};

TEST_P(SilentLineTest, IsNeverOnline) {
    std::unique_ptr<oxak7::sim::PlcSimulator> sim;
    int master = -1;
    int slave = -1;
    if (GetParam().simulator) {
        oxak7::sim::SimOptions options;
        options.faults = {oxak7::sim::ParseFaultRule("silent:every=1,step=1")};
        sim = StartSimulator(folder_, "plc0", options);
    } else {
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        std::filesystem::create_symlink(name, folder_.Path() / "plc0");
    }
    auto client = Subscribed("t/press/#");
    StartGateway(Head(port_) + StationHead("press", "./plc0") + FourGates());
    EXPECT_TRUE(client->WaitFor("t/press/_status", Payload("reopening"), 3 * kWaitMs)) << Log();
    std::this_thread::sleep_for(1s);  // a reopening or two more

    const auto status = client->On("t/press/_status");
    const std::set<std::string> allowed = {"starting", "no_answer", "reopening"};
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front().payload, "starting") << Payloads(status);
    bool noAnswerSeen = false;
    for (const auto& message : status) {
        EXPECT_TRUE(allowed.count(message.payload)) << Payloads(status);
        noAnswerSeen = noAnswerSeen || message.payload == "no_answer";
        if (message.payload == "reopening") {
            EXPECT_TRUE(noAnswerSeen) << Payloads(status);
        }
    }
    for (const std::string gate : {"level", "temp", "flow", "count"}) {
        const auto messages = client->On("t/press/" + gate);
        ASSERT_FALSE(messages.empty()) << gate;
        for (const auto& message : messages) {
            EXPECT_EQ(QualityOf(message), "bad") << gate << ": " << message.payload;
            EXPECT_TRUE(Parsed(message)["problem"].is_string()) << message.payload;
        }
    }
    const auto condition = client->WaitFor(
        "t/press/_condition", [](const Received& m) { return Parsed(m)["condition"] == "reopening"; }, kWaitMs);
    ASSERT_TRUE(condition);
    EXPECT_EQ(Parsed(*condition)["available"], false) << condition->payload;

    // The broker comes back during the fault: the station is still not online.
    broker_->Stop();
    broker_->Start();
    auto after = Subscribed("t/press/_status", "after");
    ASSERT_TRUE(after->WaitFor("t/press/_status", Any, 3 * kWaitMs)) << Log();
    std::this_thread::sleep_for(2s);
    const auto again = after->On("t/press/_status");
    for (const auto& message : again) EXPECT_TRUE(allowed.count(message.payload)) << Payloads(again);

    // Numbers for people in the log: "reopening in 0.2 s", not "0.200000".
    EXPECT_NE(Log().find("reopening in 0.2 s"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("00000 s"), std::string::npos) << Log();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

INSTANTIATE_TEST_SUITE_P(Lines, SilentLineTest,
                         ::testing::Values(SilentLine{"SimulatorThatNeverAnswers", true},
                                           SilentLine{"PseudoTerminalWithNothingOnIt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 2. A failed read that follows a failed round ends its round at once: the
// gates of the round's remaining reads go stale with it rather than stay
// good until the port is closed.
TEST_F(StatesTest, AFailedReadLeavesNoGateOfItsRoundGood) {
    oxak7::sim::SimOptions options;
    // Every slow round reads a new value of this word: a message tells when one ended.
    options.animations = {oxak7::sim::ParseWordAnimation("DB20.DW0=counter:1:100ms")};
    auto sim = StartSimulator(folder_, "plc0", options);
    auto client = Subscribed("t/press/#");
    // Never closes the port for want of an answer: what goes stale goes so by its round.
    StartGateway(Head(port_) + "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 100\n" +
                 "fail_rounds = 1000\n" + Gate("pulse", "DB1.DW0", "KF") + Gate("temp", "DB10.DW6", "KF", "slow") +
                 Gate("counter", "DB20.DW0", "KF", "slow"));
    ASSERT_TRUE(client->WaitFor("t/press/counter", Good, kWaitMs)) << Log();
    ASSERT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs)) << Log();
    // Just after a slow round: the fast group fails before the next one begins.
    ASSERT_TRUE(client->WaitFor("t/press/counter", Good, kWaitMs, client->Count()));
    sim->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1,step=1")}, 1);
    const auto silentFrom = SteadyClock::now();
    const std::size_t from = client->Count();

    EXPECT_TRUE(client->WaitFor("t/press/pulse", Stale, kWaitMs, from));
    // The next slow round begins within its period of 2 s; its reads take at most a few time-outs.
    const auto temp = client->WaitFor("t/press/temp", Stale, kWaitMs, from);
    const auto counter = client->WaitFor("t/press/counter", Stale, kWaitMs, from);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - silentFrom).count();
    EXPECT_TRUE(temp) << Log();
    ASSERT_TRUE(counter) << "the counter's gate stayed good for " << seconds << " s\n" << Log();
    EXPECT_LT(seconds, 8.0);
    EXPECT_EQ(Parsed(*counter)["problem"], "no answer from the PLC") << counter->payload;
    EXPECT_TRUE(client->WaitFor("t/press/_status", Payload("no_answer"), kWaitMs, from));

    sim->ClearFaults();
    const std::size_t back = client->Count();
    EXPECT_TRUE(client->WaitFor("t/press/counter", Good, kWaitMs, back));
    EXPECT_TRUE(client->WaitFor("t/press/_status", Payload("online"), kWaitMs, back));
}

// 2. A read the PLC does not answer makes the gates of the round's
// remaining reads stale at once, not one failed read after another: a
// station of four reads goes stale as soon as one of a single read does.
TEST_F(StatesTest, AFailedReadMakesTheRestOfItsRoundStaleAtOnce) {
    auto sim = StartSimulator(folder_, "plc0");
    auto soloSim = StartSimulator(folder_, "plc1");
    auto client = Subscribed("t/#");
    // A failed read takes all the driver's attempts, each its time-out.
    const std::string line = "timeout_ms = 300\nfail_rounds = 1000\n";
    StartGateway(Head(port_) + "[[station]]\nname = \"press\"\nport = \"./plc0\"\n" + line + FourGates() +
                 "[[station]]\nname = \"solo\"\nport = \"./plc1\"\n" + line + Gate("level", "DB1.DW0", "KF"));
    const std::vector<std::string> gates = {"press/level", "press/temp", "press/flow", "press/count", "solo/level"};
    for (const auto& gate : gates) ASSERT_TRUE(client->WaitFor("t/" + gate, Good, kWaitMs)) << gate;
    const std::size_t from = client->Count();
    const auto silent = oxak7::sim::ParseFaultRule("silent:every=1,step=1");
    sim->SetFaults({silent}, 1);
    soloSim->SetFaults({silent}, 1);
    const auto silentFrom = SteadyClock::now();

    std::vector<double> staleAfter;
    for (const auto& gate : gates) {
        const auto stale = client->WaitFor("t/" + gate, Stale, 3 * kWaitMs, from);
        ASSERT_TRUE(stale) << gate << "\n" << Log();
        staleAfter.push_back(std::chrono::duration<double>(stale->at - silentFrom).count());
    }
    const double solo = staleAfter.back();
    const double press = *std::max_element(staleAfter.begin(), staleAfter.end() - 1);
    const auto noAnswer = client->WaitFor("t/press/_status", Payload("no_answer"), 3 * kWaitMs, from);
    ASSERT_TRUE(noAnswer);
    const double says = std::chrono::duration<double>(noAnswer->at - silentFrom).count();
    std::cout << "stale after the PLC fell silent: one read's gate " << solo << " s, four reads' gates " << press
              << " s; the station says no_answer after " << says << " s\n";
    EXPECT_LT(says, solo + 1.0) << "online while its gates are stale";
    EXPECT_GT(solo, 0.3);  // at least one time-out
    // The press's round may have begun up to a period (0.1 s) later than the solo's.
    EXPECT_LT(press, solo + 1.0) << "one failed read after another";
}

// A round without any answer makes every gate stale, also those of a poll
// group whose round has not come yet (they stayed good until then).
TEST_F(StatesTest, ASilentRoundMakesTheGatesOfEveryGroupStale) {
    auto sim = StartSimulator(folder_, "plc0");
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + "rare = 60\n" + StationHead("press", "./plc0") + Gate("level", "DB1.DW0", "KF") +
                 Gate("temp", "DB10.DW6", "KF", "rare"));
    ASSERT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs));
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));
    const std::size_t from = client->Count();
    sim->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1")}, 1);
    const auto silentFrom = SteadyClock::now();
    const auto stale = client->WaitFor("t/press/temp", Stale, 3 * kWaitMs, from);
    ASSERT_TRUE(stale) << Payloads(client->On("t/press/temp")) << "\n" << Log();
    const double after = std::chrono::duration<double>(stale->at - silentFrom).count();
    std::cout << "the rare group's gate went stale " << after << " s after the PLC fell silent\n";
    EXPECT_LT(after, 20.0) << "it waited for its own round, a minute away";
}

// Writes queued when the PLC falls silent do not keep the station online:
// the first write whose exchange goes unanswered makes every gate stale and
// the station no_answer, and the queued writes are refused until a round is
// answered again (they once kept it online with good gates for 10 s).
TEST_F(StatesTest, QueuedWritesDoNotKeepASilentStationOnline) {
    auto sim = StartSimulator(folder_, "plc0");
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + StationHead("press", "./plc0") + Gate("level", "DB1.DW0", "KF", "slow") +
                 "writable = true\n" + Gate("temp", "DB10.DW6", "KF", "slow"));
    ASSERT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs));
    ASSERT_TRUE(client->WaitFor("t/press/_status", Payload("online"), kWaitMs));
    sim->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1")}, 1);
    const auto silentFrom = SteadyClock::now();
    const std::size_t from = client->Count();
    for (int i = 0; i < 8; ++i) client->Publish("t/press/level/set", std::to_string(100 + i));

    const auto noAnswer = client->WaitFor("t/press/_status", Payload("no_answer"), 3 * kWaitMs, from);
    ASSERT_TRUE(noAnswer) << Payloads(client->On("t/press/_status")) << "\n" << Log();
    const double says = std::chrono::duration<double>(noAnswer->at - silentFrom).count();
    std::cout << "with 8 writes queued the station says no_answer " << says << " s after the PLC fell silent\n";
    // One write's unanswered exchange: five attempts of 100 ms and two breaks.
    EXPECT_LT(says, 5.0) << "the queued writes kept the station online";
    ASSERT_TRUE(client->WaitFor("t/press/temp", Stale, kWaitMs, from));
    // Nothing good is said of a gate once the station knows it is silent.
    const auto stale = client->WaitFor("t/press/temp", Stale, kWaitMs, from);
    for (const auto& message : client->On("t/press/temp")) {
        if (message.at > stale->at) {
            EXPECT_FALSE(Good(message)) << message.payload;
        }
    }
    // Every write is answered, and none of them as done. The answers of the
    // refused ones may come after the condition, so wait for all of them.
    const auto answersBy = SteadyClock::now() + std::chrono::milliseconds(3 * kWaitMs);
    while (client->On("t/press/level/result").size() < 8 && SteadyClock::now() < answersBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto results = client->On("t/press/level/result");
    EXPECT_EQ(results.size(), 8U) << Payloads(results) << "\n" << Log();
    for (const auto& result : results) {
        EXPECT_NE(result.payload.find("\"ok\":false"), std::string::npos) << result.payload;
    }
}

// 3. A gate whose address the PLC refuses is bad with its reason; the
// gates read with it are read again without it; the line's counters and
// the station's condition are not touched.
TEST_F(StatesTest, ARefusedAddressIsAFaultOfItsGateAlone) {
    auto sim = StartSimulator(folder_, "plc0");
    auto client = Subscribed("t/press/#");
    // DB1 has 64 words: the KG's second word is word 64, past the block's end,
    // and its read is joined with the neighbour's. The PLC has no DB 99.
    StartGateway(Head(port_) + StationHead("press", "./plc0") + Gate("before", "DB1.DW62", "KF") +
                 Gate("across", "DB1.DW63", "KG") + Gate("missing", "DB99.DW0", "KF") +
                 Gate("after", "DB10.DW6", "KF"));
    for (const std::string gate : {"before", "after"}) {
        ASSERT_TRUE(client->WaitFor("t/press/" + gate, Good, kWaitMs)) << gate << "\n" << Log();
    }
    struct Refused {
        const char* gate;
        const char* problem;
    };
    for (const Refused refused : {Refused{"across", "DB1 word 64 lies past the end of the block"},
                                  Refused{"missing", "DB 99 is not in the PLC"}}) {
        const auto message = client->WaitFor(
            std::string("t/press/") + refused.gate, [](const Received& m) { return QualityOf(m) == "bad"; }, kWaitMs);
        ASSERT_TRUE(message) << refused.gate;
        const std::string problem = Parsed(*message).value("problem", "");
        EXPECT_NE(problem.find(refused.problem), std::string::npos) << refused.gate << ": " << message->payload;
        EXPECT_NE(Log().find(refused.problem), std::string::npos) << Log();
    }
    // Rounds go on without the refused gates; nothing of the line is counted.
    const auto before = sim->Counters().transactionsCompleted;
    ASSERT_TRUE(sim->WaitForCompleted(before + 40, kWaitMs));
    const auto metrics = client->WaitFor(
        "t/press/_metrics", [](const Received& m) { return Parsed(m).value("rounds", 0) > 10; }, kWaitMs);
    ASSERT_TRUE(metrics);
    const Json counters = Parsed(*metrics);
    EXPECT_EQ(counters["failures"], 0) << metrics->payload;
    EXPECT_EQ(counters["reopenings"], 0) << metrics->payload;
    EXPECT_GE(counters["refused_reads"].get<int>(), 2) << metrics->payload;
    for (const std::string gate : {"before", "after"}) {
        for (const auto& message : client->On("t/press/" + gate)) EXPECT_TRUE(Good(message)) << message.payload;
    }
    for (const auto& message : client->On("t/press/_status")) {
        EXPECT_TRUE(message.payload == "starting" || message.payload == "online") << message.payload;
    }
    EXPECT_EQ(Log().find("reopen"), std::string::npos) << Log();
}

// New: the port handed to an engineer and taken back.
TEST_F(StatesTest, ThePortIsHandedToAnEngineerAndTakenBack) {
    // A slow PLC: a round of three reads takes most of a second, so that a
    // request mostly arrives in the middle of one.
    oxak7::sim::SimOptions slow;
    slow.turnaroundMs = 15;
    auto sim = StartSimulator(folder_, "plc0", slow);
    auto other = StartSimulator(folder_, "plc1");
    const std::string port = (folder_.Path() / "plc0").string();
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + StationHead("press", "./plc0", "allow_release = true\n") +
                 Gate("temp", "DB10.DW6", "KF") + Gate("level", "DB1.DW0", "KF") + Gate("flow", "DB20.DW2", "KG") +
                 StationHead("mill", "./plc1") + Gate("temp", "DB10.DW6", "KF"));
    ASSERT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs)) << Log();
    ASSERT_TRUE(client->WaitFor("t/mill/temp", Good, kWaitMs)) << Log();
    EXPECT_FALSE(AnotherProgramTakesThePort(port)) << "the gateway does not hold its port";

    // Requests it does not carry out.
    struct Refusal {
        std::string station;
        std::string payload;
        std::string error;
    };
    const Refusal refusals[] = {
        {"mill", "{\"release\": 1}", "allow_release"},     {"press", "{\"release\": 61}", "0 to 60 minutes"},
        {"press", "{\"release\": -1}", "0 to 60 minutes"}, {"press", "{\"release\": \"5\"}", "{\"release\": MINUTES}"},
        {"press", "release", "{\"release\": MINUTES}"},
    };
    for (const auto& refusal : refusals) {
        const std::size_t from = client->Count();
        client->Publish("t/" + refusal.station + "/_control", refusal.payload, false, std::string("no"));
        const auto result = client->WaitFor("t/" + refusal.station + "/_control/result", Any, kWaitMs, from);
        ASSERT_TRUE(result) << refusal.payload;
        EXPECT_EQ(Parsed(*result)["ok"], false) << result->payload;
        EXPECT_NE(Parsed(*result).value("error", "").find(refusal.error), std::string::npos) << result->payload;
        EXPECT_EQ(result->correlation, std::optional<std::string>("no"));
    }
    EXPECT_FALSE(AnotherProgramTakesThePort(port));

    // 0.05 minutes: 3 s.
    std::size_t from = client->Count();
    const auto asked = SteadyClock::now();
    client->Publish("t/press/_control", "{\"release\": 0.05}", false, std::string("r1"));
    const auto result = client->WaitFor("t/press/_control/result", Any, kWaitMs, from);
    ASSERT_TRUE(result) << Log();
    EXPECT_EQ(Parsed(*result)["ok"], true) << result->payload;
    EXPECT_TRUE(Parsed(*result)["until"].is_string()) << result->payload;
    EXPECT_EQ(result->correlation, std::optional<std::string>("r1"));
    ASSERT_TRUE(client->WaitFor("t/press/_status", Payload("released"), kWaitMs, from));
    const auto condition = client->WaitFor(
        "t/press/_condition", [](const Received& m) { return Parsed(m)["condition"] == "released"; }, kWaitMs, from);
    ASSERT_TRUE(condition);
    EXPECT_TRUE(Parsed(*condition)["until"].is_string()) << condition->payload;
    EXPECT_EQ(Parsed(*condition)["available"], false) << condition->payload;
    for (const std::string gate : {"temp", "level", "flow"}) {
        EXPECT_TRUE(client->WaitFor("t/press/" + gate, Stale, kWaitMs, from)) << gate;
    }
    EXPECT_TRUE(AnotherProgramTakesThePort(port)) << "released, yet the port is not free";
    // Released it stays, whatever the round it came in the middle of did.
    std::this_thread::sleep_for(1500ms);
    const auto said = client->On("t/press/_status");
    EXPECT_EQ(said.back().payload, "released") << Payloads(said);
    EXPECT_EQ(Parsed(*Last(*client, "t/press/_condition"))["condition"], "released");
    const auto metrics = client->WaitFor("t/press/_metrics", Any, kWaitMs, client->Count());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(Parsed(*metrics)["failures"], 0) << metrics->payload;
    // The other station polls on.
    const std::size_t millFrom = client->Count();
    other->WriteBlockWord(10, 6, 77);
    EXPECT_TRUE(client->WaitFor(
        "t/mill/temp", [](const Received& m) { return Good(m) && ValueOf(m) == 77; }, kWaitMs, millFrom));

    // The time runs out: the port is reopened and the gates are good again.
    sim->WriteBlockWord(10, 6, 99);
    const auto back = client->WaitFor(
        "t/press/temp", [](const Received& m) { return Good(m) && ValueOf(m) == 99; }, kWaitMs, from);
    const double released = std::chrono::duration<double>(SteadyClock::now() - asked).count();
    ASSERT_TRUE(back) << Log();
    EXPECT_GE(released, 2.9);
    EXPECT_LT(released, 8.0);
    EXPECT_TRUE(client->WaitFor("t/press/_status", Payload("online"), kWaitMs, from));
    EXPECT_FALSE(AnotherProgramTakesThePort(port));

    // Released for an hour, taken back at once with 0.
    from = client->Count();
    client->Publish("t/press/_control", "{\"release\": 60}");
    ASSERT_TRUE(client->WaitFor("t/press/_status", Payload("released"), kWaitMs, from));
    EXPECT_TRUE(AnotherProgramTakesThePort(port));
    from = client->Count();
    const auto ended = SteadyClock::now();
    client->Publish("t/press/_control", "{\"release\": 0}");
    const auto done = client->WaitFor("t/press/_control/result", Any, kWaitMs, from);
    ASSERT_TRUE(done);
    EXPECT_EQ(Parsed(*done)["ok"], true) << done->payload;
    EXPECT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs, from));
    EXPECT_TRUE(client->WaitFor("t/press/_status", Payload("online"), kWaitMs, from));
    EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - ended).count(), 5.0);
    EXPECT_FALSE(AnotherProgramTakesThePort(port));
    EXPECT_NE(Log().find("released for 60 min"), std::string::npos) << Log();
}

// 8. An MQTT 5 request that names a response topic is answered there.
TEST_F(StatesTest, AWriteIsAnsweredOnItsResponseTopic) {
    auto sim = StartSimulator(folder_, "plc0");
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + StationHead("press", "./plc0") +
                 "[[station.gate]]\nname = \"level\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\nwritable = true\n"
                 "group = \"fast\"\n");
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs)) << Log();
    const std::size_t from = client->Count();
    client->Publish("t/press/level/set", "321", false, std::string("c7"), "t/replies/panel-3");
    const auto answer = client->WaitFor("t/replies/panel-3", Any, kWaitMs, from);
    ASSERT_TRUE(answer) << Log();
    EXPECT_EQ(Parsed(*answer)["ok"], true) << answer->payload;
    EXPECT_EQ(answer->correlation, std::optional<std::string>("c7"));
    EXPECT_EQ(sim->ReadBlockWord(1, 0), 321);
    EXPECT_TRUE(client->On("t/press/level/result").empty());
}

// New: --check --live reads every gate once and says why one cannot be read.
TEST(GatewayCheckLive, ReadsEveryGateOnceAndSaysWhyNot) {
    struct Case {
        const char* name;
        std::string gates;
        bool silent;  // the PLC does not answer
        int exitCode;
        std::vector<std::string> said;
    };
    const std::string good = Gate("temp", "DB10.DW6", "KF") + Gate("flow", "DB20.DW2", "KG") +
                             Gate("timer", "DB16.DW0", "KT") + Gate("level", "DB1.DW62", "KF");
    const Case cases[] = {
        {"every gate read", good, false, 0, {"temp", "4660", "flow", "timer", "level", "every gate was read"}},
        {"one gate past the block's end, one in a DB the PLC lacks",
         good + Gate("across", "DB1.DW63", "KG") + Gate("missing", "DB99.DW0", "KF"),
         false,
         4,
         {"temp", "4660", "across", "DB1 word 64 lies past the end of the block", "missing", "DB 99 is not in the PLC",
          "2 of 6 gates"}},
        {"a PLC that does not answer", good, true, 4, {"temp", "no answer from the PLC", "4 of 4 gates"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        oxak7::sim::SimOptions options;
        if (c.silent) options.faults = {oxak7::sim::ParseFaultRule("silent:every=1,step=1")};
        auto sim = StartSimulator(folder, "plc0", options);
        const std::string file =
            folder.Write("live.toml", "[groups]\nfast = 0.1\nslow = 2\n" + StationHead("press", "./plc0") + c.gates);
        Child child({GatewayPath(), "--check", "--live", file}, folder.Path(), "live.log");
        EXPECT_EQ(child.Wait(3 * kWaitMs), c.exitCode) << child.Log();
        const std::string output = child.Log();
        for (const auto& text : c.said) EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}

// 8. The help names the configuration file once, and neither form is "required".
TEST(GatewayProgram, HelpSaysHowToNameTheFile) {
    TempFolder folder;
    Child child({GatewayPath(), "--help"}, folder.Path(), "help.log");
    EXPECT_EQ(child.Wait(kWaitMs), 0);
    const std::string help = child.Log();
    EXPECT_EQ(help.find("REQUIRED"), std::string::npos) << help;
    EXPECT_NE(help.find("--live"), std::string::npos) << help;
    EXPECT_NE(help.find("--config"), std::string::npos) << help;
}

// 8. A file without a station passes --check and, started, says what to do and ends well.
TEST(GatewayProgram, AFileWithoutAStationSaysWhatToDo) {
    TempFolder folder;
    const std::string file = folder.Write("empty.toml", "# polls nothing until a [[station]] is added\n[mqtt]\n");
    Child check({GatewayPath(), "--check", file}, folder.Path(), "check.log");
    EXPECT_EQ(check.Wait(kWaitMs), 0) << check.Log();
    EXPECT_NE(check.Log().find("0 stations"), std::string::npos) << check.Log();
    Child run({GatewayPath(), file}, folder.Path(), "run.log");
    EXPECT_EQ(run.Wait(kWaitMs), 0) << run.Log();
    EXPECT_NE(run.Log().find("Add a [[station]]"), std::string::npos) << run.Log();
}

// 7. A port that does not open is logged with its cause, and a stable name
// longer than the driver's 11 characters (as /dev/serial/by-id/... names
// are) is followed to its device.
TEST_F(StatesTest, APortIsNamedByItsStableNameAndAFailureByItsCause) {
    auto sim = StartSimulator(folder_, "plc0");
    if (sim->SlavePath().size() > 11) {
        GTEST_SKIP() << "SKIPPED: stable port names: the simulator's terminal " << sim->SlavePath()
                     << " has no name of 11 characters for the driver";
    }
    std::filesystem::create_directories(folder_.Path() / "by-id");
    const std::string stable = "by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    std::filesystem::create_symlink(sim->SlavePath(), folder_.Path() / stable);
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + StationHead("press", "./" + stable) + Gate("temp", "DB10.DW6", "KF") +
                 StationHead("gone", "./nosuch") + Gate("level", "DB1.DW0", "KF"));
    EXPECT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs)) << Log();
    ASSERT_TRUE(client->WaitFor("t/gone/_status", Payload("reopening"), kWaitMs)) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("port ./" + stable + " is " + sim->SlavePath()), std::string::npos) << log;
    EXPECT_NE(log.find("cannot open port ./nosuch: "), std::string::npos) << log;
    EXPECT_NE(log.find("does not exist"), std::string::npos) << "the cause, not only the failure\n" << log;
}

// 8. Counts in words: "1 error", not "1 errors"; an unreadable file names itself and why.
TEST(GatewayProgram, SaysHowManyErrorsInWords) {
    TempFolder folder;
    struct Case {
        std::string file;
        std::string said;
    };
    const Case cases[] = {
        {folder.Write("one.toml", "[groups]\nfast = 0\n"), "one.toml: 1 error; not started"},
        {folder.Write("two.toml", "[groups]\nfast = 0\nslow = 0\n"), "two.toml: 2 errors; not started"},
        {(folder.Path() / "absent.toml").string(), "absent.toml: cannot read the file: No such file or directory"},
        {folder.Path().string(), ": cannot read the file: Is a directory"},
    };
    for (const auto& c : cases) {
        Child child({GatewayPath(), c.file}, folder.Path(), "errors.log");
        EXPECT_EQ(child.Wait(kWaitMs), 2) << c.file;
        const std::string log = child.Log();
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find(":0:0"), std::string::npos) << log;
        std::filesystem::remove(folder.Path() / "errors.log");
    }
}

}  // namespace
}  // namespace gatewaytest
