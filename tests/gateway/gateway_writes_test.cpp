// Writes as a client makes them over MQTT, carried by the gateway program to
// the PLC simulator on a pseudo-terminal: the payload grammar and the limits,
// a two-word write that stops after its first word, the bounded queue with
// its deadlines, duplicates, and the gateway stopping with writes pending.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "../support/emulated_exec.h"
#include "gateway_fixture.h"

namespace gatewaytest {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

std::string Head(int port) {
    return "[gateway]\nname = \"gw\"\n"
           "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
           std::to_string(port) +
           "\nclient_id = \"gw-writes\"\nprefix = \"t\"\nreconnect_min = 1\nreconnect_max = 2\n"
           "refresh = 3600\nmetrics_interval = 1\n";
}

// One station "press" on ./plc0 with `settings` (station keys) and `gates`.
std::string OneStation(int port, double periodSeconds, const std::string& settings, const std::string& gates) {
    return Head(port) + "[groups]\nfast = " + std::to_string(periodSeconds) +
           "\n[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 1000\n" + settings + gates;
}

std::string Gate(const std::string& name, const std::string& address, const std::string& more) {
    return "[[station.gate]]\nname = \"" + name + "\"\naddress = \"" + address + "\"\n" + more;
}

json Parsed(const Received& message) { return json::parse(message.payload, nullptr, false); }

std::string ErrorOf(const json& result) { return result.value("error", std::string{}); }

// A PLC at 9600 baud on its line, so that each transaction takes the time it
// takes on a real one (a write with its read before and after: about 0.5 s).
std::unique_ptr<oxak7::sim::PlcSimulator> PacedSimulator(const TempFolder& folder) {
    oxak7::sim::SimOptions options;
    options.baud = 9600;
    return oxak7::sim::PlcSimulator::StartOnPty(options, (folder.Path() / "plc0").string());
}

class WritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_);
    }

    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        ExpectNoSanitizerReport();
    }

    void ExpectNoSanitizerReport() {
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    // The gateway on `config`, with a client that sees every topic of the
    // station, once `gate` is good.
    void Start(const std::string& config, const std::string& gate) {
        client_ = std::make_unique<Client>(port_, "writer");
        ASSERT_TRUE(client_->Subscribe("t/press/#"));
        gateway_ = std::make_unique<Gateway>(folder_, config);
        ASSERT_TRUE(client_->WaitFor(
            "t/press/" + gate, [](const Received& m) { return QualityOf(m) == "good"; }, kWaitMs))
            << Log();
    }

    void Publish(const std::string& gate, const std::string& payload, const std::string& correlation) {
        client_->Publish("t/press/" + gate + "/set", payload, false, correlation);
    }

    // The /result that carries `correlation`, or a null JSON.
    json ResultOf(const std::string& gate, const std::string& correlation, int timeoutMs = kWaitMs) {
        const auto result = client_->WaitFor(
            "t/press/" + gate + "/result", [&](const Received& m) { return m.correlation == correlation; }, timeoutMs);
        return result ? Parsed(*result) : json();
    }

    json Ask(const std::string& gate, const std::string& payload, const std::string& correlation) {
        Publish(gate, payload, correlation);
        return ResultOf(gate, correlation);
    }

    // Waits for metrics published after this call.
    json FreshMetrics() {
        const std::size_t from = client_->Count();
        const auto message = client_->WaitFor(
            "t/press/_metrics", [](const Received&) { return true; }, kWaitMs, from);
        return message ? Parsed(*message) : json();
    }

    std::string Log() { return gateway_ ? gateway_->Process().Log() : ""; }

    TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    std::unique_ptr<Gateway> gateway_;
    std::unique_ptr<Client> client_;
};

// The one grammar: a number is the value as published, a text must say it
// is the S5 notation, booleans only for bits; a limit holds for the value
// the words will hold. A refusal writes nothing.
TEST_F(WritesTest, PayloadsMeanOneThingAndTheLimitHoldsForTheValueWritten) {
    sim_ = StartSimulator(folder_, "plc0");
    Start(OneStation(port_, 0.2, "",
                     Gate("pressure", "DB1.DW0", "format = \"KF\"\nscale = 0.1\nwritable = true\nunit = \"bar\"\n") +
                         Gate("limited", "DB1.DW1", "format = \"KF\"\nscale = 0.1\nmax = 99.96\nwritable = true\n") +
                         Gate("timer", "DB1.DW2", "format = \"KT\"\nwritable = true\n")),
          "timer");
    struct Case {
        const char* gate;
        const char* payload;
        bool ok;
        std::uint16_t word;  // the gate's word afterwards (a refusal leaves the one before)
        double value;        // published value afterwards, when ok
        const char* error;   // part of the refusal
    };
    const Case cases[] = {
        {"pressure", "true", false, 0, 0, "true and false are for bit gates"},
        {"pressure", "\"195\"", false, 0, 0, "takes a JSON number (the value as published, scaled) or {\"s5\""},
        {"pressure", "{\"s5\": \"195\"}", true, 195, 19.5, ""},
        {"pressure", "12.3", true, 123, 12.3, ""},
        {"pressure", "\"12.3\"", false, 123, 0, "a JSON text is ambiguous"},
        {"pressure", "12.3 bar", false, 123, 0, "not JSON"},
        {"timer", "\"45.2\"", false, 0, 0, "takes a JSON number"},
        {"timer", "45.2", true, 0x1452, 45.2, ""},
        {"timer", "{\"s5\": \"250.1\"}", true, 0x1250, 25.0, ""},
        {"limited", "99.96", false, 0, 0, "would be written as 100, outside the gate's limits"},
        {"limited", "99.9", true, 999, 99.9, ""},
        {"limited", "99.96", false, 999, 0, "outside the gate's limits"},
    };
    const std::map<std::string, int> wordOf = {{"pressure", 0}, {"limited", 1}, {"timer", 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gate) + " <- " + c.payload);
        const auto writesBefore = sim_->Counters().writesCommitted;
        const json result = Ask(c.gate, c.payload, "case-" + std::to_string(++n));
        ASSERT_TRUE(result.is_object()) << Log();
        EXPECT_EQ(result.value("ok", !c.ok), c.ok) << result.dump();
        EXPECT_EQ(sim_->ReadBlockWord(1, wordOf.at(c.gate)), c.word);
        EXPECT_EQ(sim_->Counters().writesCommitted - writesBefore, c.ok ? 1U : 0U) << "writes in the PLC";
        if (c.ok) {
            EXPECT_NEAR(result.value("value", -1.0), c.value, 1e-9) << result.dump();
            EXPECT_EQ(result.value("raw", -1), c.word) << result.dump();
            EXPECT_TRUE(result.contains("before") && result.contains("ts")) << result.dump();
        } else {
            EXPECT_NE(ErrorOf(result).find(c.error), std::string::npos) << result.dump();
            EXPECT_FALSE(result.contains("value")) << "nothing was written, nothing read back: " << result.dump();
        }
    }
}

// A KG value is two writes. When the PLC takes the first word and refuses
// the second, the answer says exactly what it now holds, read back.
TEST_F(WritesTest, ATwoWordWriteThatStopsAfterItsFirstWordSaysWhatThePlcHolds) {
    sim_ = StartSimulator(folder_, "plc0");
    Start(OneStation(port_, 0.2, "", Gate("flow", "DB20.DW0", "format = \"KG\"\nwritable = true\n")), "flow");
    const std::uint16_t high = sim_->ReadBlockWord(20, 0);
    const std::uint16_t low = sim_->ReadBlockWord(20, 1);
    const double published = ValueOf(client_->On("t/press/flow").back());

    // DB20 begins at 0xFFF8 in the built-in image: its word 1 is memory word 0xFFF9.
    ASSERT_EQ(sim_->Block(20)->start, 0xFFF8);
    sim_->SetFaults({oxak7::sim::ParseFaultRule("refuse-write:word=0xFFF9")}, 1);
    const json failed = Ask("flow", "1.5", "two-words");
    ASSERT_TRUE(failed.is_object()) << Log();
    EXPECT_FALSE(failed.value("ok", true)) << failed.dump();
    std::printf("answer: %s\n", failed.dump().c_str());
    const std::uint16_t heldHigh = sim_->ReadBlockWord(20, 0);
    EXPECT_NE(heldHigh, high) << "the first word was written";
    EXPECT_EQ(sim_->ReadBlockWord(20, 1), low) << "the second was not";
    EXPECT_NE(ErrorOf(failed).find("the PLC took the first word only, not the second: it now holds"), std::string::npos)
        << failed.dump();
    // What it holds is what was read back: the new high word, the old low word.
    EXPECT_EQ(failed.value("raw", 0U), (std::uint32_t{heldHigh} << 16) | low) << failed.dump();
    EXPECT_TRUE(failed["value"].is_number()) << failed.dump();
    EXPECT_NE(failed.value("value", 1.5), 1.5) << failed.dump();
    EXPECT_EQ(failed.value("before", -1.0), published) << failed.dump();
    EXPECT_NE(Log().find("write to gate 'flow' from mqtt refused: the PLC took the first word only"), std::string::npos)
        << Log();

    sim_->ClearFaults();
    const json done = Ask("flow", "1.5", "two-words-again");
    EXPECT_TRUE(done.value("ok", false)) << done.dump();
    EXPECT_EQ(done.value("value", 0.0), 1.5) << done.dump();
    EXPECT_EQ(done.value("raw", 0U), (std::uint32_t{sim_->ReadBlockWord(20, 0)} << 16) | sim_->ReadBlockWord(20, 1))
        << done.dump();
}

// The answer follows the read-back, whatever the driver said of each try: a
// write the PLC took but whose confirmation was lost is done, one it refused
// says the PLC still holds the value before; without the read before the
// write nothing is written.
TEST_F(WritesTest, TheAnswerIsWhatThePlcHoldsAfterTheWrite) {
    sim_ = StartSimulator(folder_, "plc0");
    Start(OneStation(port_, 0.2, "", Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n")), "level");
    struct Case {
        const char* what;
        const char* fault;
        const char* payload;
        bool ok;
        std::uint16_t held;
        bool readBack;  // the answer carries what the PLC holds
        const char* error;
    };
    const Case cases[] = {
        {"confirmation lost", "wrong:every=1,step=5,fn=0x03", "77", true, 77, true, ""},
        {"write refused", "refuse-write:every=1", "88", false, 77, true,
         "the PLC did not take the write; it still holds 77"},
        // Nothing is written where the words before cannot be read.
        {"no read before", "wrong:every=1,step=5,fn=0x04", "99", false, 77, false,
         "not written: the PLC did not answer the read before the write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->SetFaults({oxak7::sim::ParseFaultRule(c.fault)}, 1);
        const json result = Ask("level", c.payload, c.what);
        sim_->ClearFaults();
        ASSERT_TRUE(result.is_object()) << Log();
        EXPECT_EQ(result.value("ok", !c.ok), c.ok) << result.dump();
        EXPECT_EQ(sim_->ReadBlockWord(1, 0), c.held);
        EXPECT_EQ(result.contains("raw"), c.readBack) << result.dump();
        if (c.readBack) {
            EXPECT_EQ(result.value("raw", -1), c.held) << result.dump();
        }
        EXPECT_EQ(ErrorOf(result).find(c.error), 0U) << result.dump();
    }
    EXPECT_NE(Log().find("the driver reported the write as failed, but the PLC holds the value written"),
              std::string::npos)
        << Log();
}

// 100 requests in well under a second: the queue takes write_queue (16 by
// default) and answers the rest at once; the station goes on polling on
// its period while it works through the queue, in order.
TEST_F(WritesTest, AFloodFillsTheQueueOnlyAndPollingKeepsItsPeriod) {
    sim_ = PacedSimulator(folder_);
    const double period = 3.0;
    Start(OneStation(port_, period, "write_timeout = 60\n",
                     Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n") +
                         Gate("temp", "DB10.DW6", "format = \"KF\"\n")),
          "temp");
    const json before = FreshMetrics();
    const auto beforeAt = SteadyClock::now();
    ASSERT_TRUE(before.is_object());
    const auto writesBefore = sim_->Counters().writesCommitted;

    constexpr int kRequests = 100;
    const auto floodStart = SteadyClock::now();
    for (int i = 1; i <= kRequests; ++i) Publish("level", std::to_string(i), "flood-" + std::to_string(i));
    const double floodSeconds = std::chrono::duration<double>(SteadyClock::now() - floodStart).count();
    ASSERT_LT(floodSeconds, 1.0);

    const auto answered = [&] { return client_->On("t/press/level/result"); };
    const auto countFull = [&] {
        std::size_t full = 0;
        for (const auto& m : answered()) full += ErrorOf(Parsed(m)).find("write queue is full") != std::string::npos;
        return full;
    };
    // Those the queue has no room for are answered at once.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t fullSoon = countFull();

    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (answered().size() < kRequests && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double drainSeconds = std::chrono::duration<double>(SteadyClock::now() - floodStart).count();
    const json after = FreshMetrics();
    const double measured = std::chrono::duration<double>(SteadyClock::now() - beforeAt).count();
    ASSERT_EQ(answered().size(), static_cast<std::size_t>(kRequests)) << "every request is answered once";

    std::size_t ok = 0, full = 0;
    int lastWritten = 0;
    for (const auto& message : answered()) {
        const json result = Parsed(message);
        const int value = std::stoi(message.correlation.value_or("flood-0").substr(6));
        if (result.value("ok", false)) {
            ++ok;
            EXPECT_GT(value, lastWritten) << "written in the order asked";
            lastWritten = value;
        } else {
            EXPECT_NE(ErrorOf(result).find("the station's write queue is full (16 writes waiting)"), std::string::npos)
                << result.dump();
            ++full;
        }
    }
    const std::size_t accepted = kRequests - full;
    // 16 in the queue, and the one or two the station took off it while the flood came in.
    EXPECT_GE(accepted, 16U);
    EXPECT_LE(accepted, 16U + 3U);
    EXPECT_EQ(fullSoon, full) << "refused at once, not after a wait";
    EXPECT_EQ(ok, accepted);
    EXPECT_EQ(sim_->Counters().writesCommitted - writesBefore, ok) << "exactly the writes answered ok are in the PLC";
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), lastWritten);

    const auto overruns = after.value("overruns", 0U) - before.value("overruns", 0U);
    const auto rounds = after.value("rounds", 0U) - before.value("rounds", 0U);
    std::printf(
        "flood: %zu of %d queued, %zu refused at once; %zu written in %.1f s; in %.1f s %llu rounds of %.0f s, %llu "
        "overruns\n",
        accepted, kRequests, full, ok, drainSeconds, measured, static_cast<unsigned long long>(rounds), period,
        static_cast<unsigned long long>(overruns));
    // Polling keeps its period: a round that falls due waits for the writes
    // under way only, and serves two between its reads (before, all queued
    // writes ran inside one round: 17 writes, 7 s, two starts missed or more).
    EXPECT_LE(overruns, 2U) << after.dump();
    EXPECT_GE(static_cast<double>(rounds), measured / period - 2) << after.dump();
}

// Every write has a deadline: one the station cannot begin in time is
// refused as expired, never written late.
TEST_F(WritesTest, AWriteNotBegunByItsDeadlineIsRefusedAndNotWritten) {
    sim_ = PacedSimulator(folder_);
    const double timeout = 1.5;
    Start(OneStation(port_, 1.0, "write_timeout = " + std::to_string(timeout) + "\n",
                     Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n")),
          "level");
    const auto writesBefore = sim_->Counters().writesCommitted;
    constexpr int kRequests = 16;
    const auto sent = SteadyClock::now();
    for (int i = 1; i <= kRequests; ++i) Publish("level", std::to_string(i), "late-" + std::to_string(i));

    std::size_t ok = 0, expired = 0;
    int lastWritten = 0;
    for (int i = 1; i <= kRequests; ++i) {
        const json result = ResultOf("level", "late-" + std::to_string(i), 30000);
        ASSERT_TRUE(result.is_object()) << i;
        if (result.value("ok", false)) {
            ++ok;
            lastWritten = i;
            // Begun before the deadline, so done within one write after it.
            EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - sent).count(), timeout + 2.5) << i;
        } else {
            EXPECT_NE(ErrorOf(result).find("expired: not written"), std::string::npos) << result.dump();
            ++expired;
        }
    }
    std::printf("deadline %.1f s: %zu written, %zu expired of %d\n", timeout, ok, expired, kRequests);
    EXPECT_GE(ok, 1U);
    EXPECT_GE(expired, static_cast<std::size_t>(kRequests) / 2);
    EXPECT_EQ(sim_->Counters().writesCommitted - writesBefore, ok);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), lastWritten);
    EXPECT_EQ(FreshMetrics().value("writes_expired", 0U), expired);
}

// SIGTERM with writes queued: the one under way ends, the others are
// answered "gateway stopping", and the gateway is gone within 2 s.
TEST_F(WritesTest, SigtermAnswersThePendingWritesAndStopsAtOnce) {
    sim_ = PacedSimulator(folder_);
    Start(OneStation(port_, 1.0, "", Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n")), "level");
    const auto writesBefore = sim_->Counters().writesCommitted;
    constexpr int kRequests = 16;
    for (int i = 1; i <= kRequests; ++i) Publish("level", std::to_string(i), "stop-" + std::to_string(i));
    ASSERT_TRUE(ResultOf("level", "stop-1").value("ok", false)) << "the writes are under way";

    const auto signalled = SteadyClock::now();
    gateway_->Process().Signal(SIGTERM);
    const int code = gateway_->Process().Wait(kWaitMs);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - signalled).count();
    std::printf("SIGTERM with %d writes queued: stopped in %.3f s\n", kRequests, seconds);
    EXPECT_EQ(code, 0) << Log();
    if (!testexec::UnderEmulator()) {
        EXPECT_LT(seconds, 4.0) << "goal: 2 s";
    }

    std::size_t ok = 0, stopping = 0;
    for (int i = 1; i <= kRequests; ++i) {
        const json result = ResultOf("level", "stop-" + std::to_string(i), 2000);
        ASSERT_TRUE(result.is_object()) << "every write is answered: " << i;
        if (result.value("ok", false)) {
            ++ok;
        } else {
            EXPECT_EQ(ErrorOf(result), "gateway stopping") << result.dump();
            ++stopping;
        }
    }
    EXPECT_GE(stopping, static_cast<std::size_t>(kRequests) / 2);
    EXPECT_EQ(sim_->Counters().writesCommitted - writesBefore, ok) << "no write cut off, none made after its answer";
    ExpectNoSanitizerReport();
    gateway_.reset();
}

// A QoS 1 request delivered twice (the same topic, payload and correlation
// data) is written once; the same payload with other correlation data is a
// request of its own.
TEST_F(WritesTest, ADuplicateOfOneRequestIsWrittenOnce) {
    sim_ = StartSimulator(folder_, "plc0");
    Start(OneStation(port_, 0.2, "", Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n")), "level");
    const auto writesBefore = sim_->Counters().writesCommitted;
    Publish("level", "5", "once");
    Publish("level", "5", "once");
    Publish("level", "5", "again");
    EXPECT_TRUE(ResultOf("level", "once").value("ok", false));
    EXPECT_TRUE(ResultOf("level", "again").value("ok", false));
    EXPECT_TRUE(client_->WaitFor(
        "t/press/_metrics", [](const Received& m) { return Parsed(m).value("writes_duplicate", 0) == 1; }, kWaitMs));
    std::size_t onceAnswers = 0;
    for (const auto& message : client_->On("t/press/level/result")) onceAnswers += message.correlation == "once";
    EXPECT_EQ(onceAnswers, 1U);
    EXPECT_EQ(sim_->Counters().writesCommitted - writesBefore, 2U);
}

// Overlapping writable gates stop the file (by --check and at a start); a
// writable gate over a read-only one is said by both and the gateway runs.
TEST_F(WritesTest, OverlapsAreRefusedAndAWriteOverAReadIsWarnedByCheckAndAtStart) {
    const std::string gates = Gate("flow", "DB20.DW0", "format = \"KG\"\nwritable = true\n");
    const std::string refused = OneStation(port_, 0.2, "", gates + Gate("setpoint", "DB20.DW1", "writable = true\n"));
    const std::string warned = OneStation(port_, 0.2, "", gates + Gate("setpoint", "DB20.DW1", "writable = false\n"));
    // The second gate's address: its line in the file, column 11.
    const auto addressPlace = [](const std::string& text) {
        const auto at = text.find("address = \"DB20.DW1\"");
        return ":" + std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1) + ":11: ";
    };
    const std::string refusedFile = folder_.Write("refused.toml", refused);
    const std::string warnedFile = folder_.Write("warned.toml", warned);
    const std::string overlap = "gate 'setpoint' (DB20.DW1) overlaps gate 'flow' (DB20.DW0, line ";
    for (const bool check : {true, false}) {
        std::vector<std::string> args = {GatewayPath()};
        if (check) args.push_back("--check");
        args.push_back(refusedFile);
        Child child(args, folder_.Path(), check ? "check-refused.log" : "run-refused.log");
        EXPECT_EQ(child.Wait(kWaitMs), 2) << child.Log();
        EXPECT_NE(child.Log().find(refusedFile + addressPlace(refused) + overlap), std::string::npos) << child.Log();
        EXPECT_NE(child.Log().find("both are writable"), std::string::npos) << child.Log();
    }
    Child check({GatewayPath(), "--check", warnedFile}, folder_.Path(), "check-warned.log");
    EXPECT_EQ(check.Wait(kWaitMs), 0) << check.Log();
    const std::string warning = "<4>warning: " + warnedFile + addressPlace(warned) + overlap;
    EXPECT_NE(check.Log().find(warning), std::string::npos) << check.Log();
    EXPECT_NE(check.Log().find("a write to 'flow' also changes what read-only 'setpoint' shows"), std::string::npos)
        << check.Log();
    EXPECT_NE(check.Log().find("configuration good: 1 station, 1 poll group, 1 warning"), std::string::npos)
        << check.Log();

    sim_ = StartSimulator(folder_, "plc0");
    client_ = std::make_unique<Client>(port_, "watcher");
    ASSERT_TRUE(client_->Subscribe("t/press/#"));
    gateway_ = std::make_unique<Gateway>(folder_, warned);
    EXPECT_TRUE(client_->WaitFor(
        "t/press/setpoint", [](const Received& m) { return QualityOf(m) == "good"; }, kWaitMs))
        << Log();
    EXPECT_NE(Log().find("<4>warning: "), std::string::npos) << Log();
    EXPECT_NE(Log().find(addressPlace(warned) + overlap), std::string::npos) << Log();
}

// A listening socket on a free loopback port, so that the gateway's page
// cannot have it.
class TakenPort {
  public:
    TakenPort() : port_(FreeLoopbackPort()), fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        taken_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
    }
    ~TakenPort() { close(fd_); }
    int Port() const { return port_; }
    bool Taken() const { return taken_; }

  private:
    int port_;
    int fd_;
    bool taken_ = false;
};

// The page cannot start (its port is taken) while write requests arrive:
// the gateway ends with its set-up failure, every request that reached the
// station is answered, and nothing is used after it was freed.
TEST_F(WritesTest, ASetDuringAFailedStartFindsEverythingAlive) {
    // A PLC that answers each request after 1.5 s keeps the station in its
    // first read while the gateway stops: requests keep arriving meanwhile.
    oxak7::sim::SimOptions options;
    options.faults = {oxak7::sim::ParseFaultRule("delay:every=1,step=2,ms=1500")};
    sim_ = oxak7::sim::PlcSimulator::StartOnPty(options, (folder_.Path() / "plc0").string());
    const TakenPort page;
    ASSERT_TRUE(page.Taken());

    client_ = std::make_unique<Client>(port_, "flooder");
    ASSERT_TRUE(client_->Subscribe("t/press/+/result"));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; flooding && i < 4000; ++i) {
            Publish("level", std::to_string(i % 100), "f" + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    gateway_ = std::make_unique<Gateway>(
        folder_, OneStation(port_, 0.2, "", Gate("level", "DB1.DW0", "format = \"KF\"\nwritable = true\n")) +
                     "[http]\nport = " + std::to_string(page.Port()) + "\n");
    const int code = gateway_->Process().Wait(20000);
    flooding = false;
    flood.join();
    EXPECT_EQ(code, 3) << Log();
    EXPECT_NE(Log().find("http: cannot listen on 127.0.0.1:" + std::to_string(page.Port())), std::string::npos)
        << Log();
    ExpectNoSanitizerReport();
    // Those that came before the page failed may have met the station at
    // work (refused: the PLC is slow); the rest met it stopping.
    std::size_t stopping = 0, answers = 0;
    for (const auto& message : client_->On("t/press/level/result")) {
        ++answers;
        stopping += ErrorOf(Parsed(message)) == "gateway stopping";
        EXPECT_FALSE(Parsed(message).value("ok", true)) << message.payload;
    }
    std::printf("requests answered while the gateway failed to start: %zu, %zu of them 'gateway stopping'\n", answers,
                stopping);
    EXPECT_GT(stopping, 0U) << "requests reached the station while it stopped";
    gateway_.reset();
}

}  // namespace
}  // namespace gatewaytest
