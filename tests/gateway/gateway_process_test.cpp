// The gateway as a user runs it: its program between a real Mosquitto
// broker and the PLC simulator on pseudo-terminals.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "gateway_fixture.h"

namespace gatewaytest {
namespace {

using Message = Received;

// Builds the [gateway], [mqtt] and [groups] sections that every gateway test starts from, and only
// the broker port varies. The prefix "t" is the first level of every topic the tests watch, and
// the name "gw" appears in t/_gateway/gw/status. The reconnect_max of 2 is what the 2.5 s wait in
// the session test relies on.
std::string Head(int port) {
    return "[gateway]\nname = \"gw\"\n"
           "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
           std::to_string(port) +
           "\nclient_id = \"gw-test\"\nprefix = \"t\"\nreconnect_min = 1\nreconnect_max = 2\n"
           "refresh = 3600\nmetrics_interval = 1\n"
           "[groups]\nfast = 0.1\n";
}

// Adds one [[station]] with four gates. name becomes the second topic level, and port is the
// simulator's link path relative to the test folder. level is a writable KF word with a deadband
// of 5 and limits of ±1000, and valve is bit 3 of DB1 word 1. temp and flow are not marked
// writable.
std::string Station(const std::string& name, const std::string& port) {
    return "[[station]]\nname = \"" + name + "\"\nport = \"" + port +
           "\"\ntimeout_ms = 100\n"
           "fail_rounds = 2\nreopen_min = 0.2\nreopen_max = 1\n"
           "[[station.gate]]\nname = \"level\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\n"
           "deadband = 5\nwritable = true\nmin = -1000\nmax = 1000\n"
           "[[station.gate]]\nname = \"valve\"\naddress = \"DB1.D1.3\"\nwritable = true\n"
           "[[station.gate]]\nname = \"temp\"\naddress = \"DB10.DW6\"\nformat = \"KF\"\n"
           "[[station.gate]]\nname = \"flow\"\naddress = \"DB20.DW2\"\nformat = \"KG\"\n";
}

// The upper bound of every wait, in milliseconds. Tests that outlast a broker or PLC outage wait
// three times this long.
constexpr int kWaitMs = 10000;

// Serves both as a WaitFor predicate and as a check on a single message.
bool Good(const Message& message) { return QualityOf(message) == "good"; }

class GatewayTest : public ::testing::Test {
  protected:
    // Each test gets its own loopback port, broker and simulator "plc0" in a fresh folder. The
    // gateway is left to the test, so a subscriber can be in place first. The broker reads
    // credentials_ here, so a subclass must set it before calling this.
    void SetUp() override {
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_, credentials_);
        sim_ = StartSimulator(folder_, "plc0");
    }

    // Every run ends cleanly, with nothing from the sanitizers in its log.
    void TearDown() override {
        // Tests that never started a gateway, or that stopped and reset it themselves, skip these
        // checks.
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    // Assigning drops any earlier gateway object. The session test passes a different name for
    // each case.
    void StartGateway(const std::string& config, const std::string& name = "gateway") {
        gateway_ = std::make_unique<Gateway>(folder_, config, name);
    }
    // The single-station setup most tests use, so its topics lie under t/press.
    void StartOneStation() { StartGateway(Head(port_) + Station("press", "./plc0")); }

    // The client subscribes before this returns. Calling it before StartGateway means the first
    // publications are recorded as they happen and not only as retained copies.
    std::unique_ptr<Client> Subscribed(const std::string& filter, const std::string& id = "watcher") {
        auto client = std::make_unique<Client>(port_, id, credentials_);
        EXPECT_TRUE(client->Subscribe(filter));
        return client;
    }

    // Lets the gateway poll `reads` more times (the simulator counts them).
    void LetItPoll(oxak7::sim::PlcSimulator& sim, int reads) {
        // The target is twice reads past the current count. For example, 10 reads from 40
        // completed transactions waits for 60.
        const auto before = sim.Counters().transactionsCompleted;
        ASSERT_TRUE(sim.WaitForCompleted(before + 2 * static_cast<std::uint64_t>(reads), kWaitMs));
    }

    // Needs gateway_ to be set.
    std::string Log() { return gateway_->Process().Log(); }

    TempFolder folder_;
    int port_ = 0;
    Credentials credentials_;  // what the broker asks of its clients
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    std::unique_ptr<Gateway> gateway_;
};

TEST_F(GatewayTest, PublishesAChangeOnlyBeyondTheDeadband) {
    auto client = Subscribed("t/press/level");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor(
        "t/press/level", [](const Message& m) { return Good(m) && ValueOf(m) == 0; }, kWaitMs));
    // seen marks how many messages came before the in-band change, so any later publication shows
    // up as a larger count.
    const std::size_t seen = client->Count();

    sim_->WriteBlockWord(1, 0, 3);  // within the deadband of 5
    // Ten polls give the gateway every chance to publish 3 if it wrongly would.
    LetItPoll(*sim_, 10);
    // Also no second copy of the first value: the gateway's connect and its
    // first round must not both send it.
    const auto level = client->On("t/press/level");
    // Collected only to show the extra payloads if the count check fails.
    std::string payloads;
    for (const auto& message : level) payloads += "\n  " + message.payload;
    EXPECT_EQ(client->Count(), seen) << "published within a deadband of 5:" << payloads;

    sim_->WriteBlockWord(1, 0, 9);  // 9 from the published 0
    // Starting the search at index seen skips the earlier 0. The difference of 9 exceeds the
    // deadband of 5, so it must be published.
    const auto moved = client->WaitFor(
        "t/press/level", [](const Message& m) { return ValueOf(m) == 9; }, kWaitMs, seen);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(Good(*moved));
    // The payload also carries the value as read, under "raw", and a timestamp under "ts". The
    // check only asks that the timestamp begin with "20".
    EXPECT_NE(moved->payload.find("\"raw\":9"), std::string::npos) << moved->payload;
    EXPECT_NE(moved->payload.find("\"ts\":\"20"), std::string::npos) << moved->payload;
}

TEST_F(GatewayTest, ALateSubscriberGetsTheRetainedValuesAndStatus) {
    // The early client only shows that the gateway has published. Messages the late client sees
    // flagged retained can only come from the broker's store.
    auto early = Subscribed("t/press/flow");
    StartOneStation();
    ASSERT_TRUE(early->WaitFor("t/press/flow", Good, kWaitMs));

    auto late = Subscribed("t/#", "late");
    // Every gate of the station must come retained with good quality.
    for (const std::string gate : {"level", "valve", "temp", "flow"}) {
        const auto message = late->WaitFor(
            "t/press/" + gate, [](const Message& m) { return m.retained; }, kWaitMs);
        ASSERT_TRUE(message) << gate;
        EXPECT_EQ(QualityOf(*message), "good") << gate;
    }
    EXPECT_EQ(ValueOf(*late->WaitFor("t/press/temp", Good, kWaitMs)), 0x1234);
    // Beside the gates, the station's status and the gateway's own status under
    // t/_gateway/<gateway name> must be available to a late subscriber.
    const auto status = late->WaitFor(
        "t/press/_status", [](const Message& m) { return m.retained; }, kWaitMs);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->payload, "online");
    EXPECT_TRUE(late->WaitFor(
        "t/_gateway/gw/status", [](const Message& m) { return m.payload == "online"; }, kWaitMs));
}

TEST_F(GatewayTest, AWriteIsReadBackAndAnsweredWithTheCorrelationData) {
    auto client = Subscribed("t/press/#");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));

    // The third argument is the retain flag. The fourth must come back as the correlation data on
    // the result.
    client->Publish("t/press/level/set", "123", false, std::string("req-1"));
    const auto result = client->WaitFor(
        "t/press/level/result", [](const Message&) { return true; }, kWaitMs);
    ASSERT_TRUE(result);
    EXPECT_NE(result->payload.find("\"ok\":true"), std::string::npos) << result->payload;
    EXPECT_EQ(result->correlation, std::optional<std::string>("req-1"));
    // Once the answer has come, the simulator already holds the written word, and a later poll
    // publishes 123 as the gate's value.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 123);
    EXPECT_TRUE(client->WaitFor(
        "t/press/level", [](const Message& m) { return ValueOf(m) == 123; }, kWaitMs));

    // A JSON object with value true sets bit 3 of DB1 word 1, so that word reads 8 when its other
    // bits are clear.
    client->Publish("t/press/valve/set", "{\"value\": true}");
    ASSERT_TRUE(client->WaitFor(
        "t/press/valve/result", [](const Message&) { return true; }, kWaitMs));
    EXPECT_EQ(sim_->ReadBlockWord(1, 1), 1 << 3);
}

TEST_F(GatewayTest, ARetainedWriteRequestIsNeverExecuted) {
    auto client = Subscribed("t/press/#");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));

    // Sent with the retain flag set, so the broker would hand it to every later subscriber.
    client->Publish("t/press/level/set", "77", true);
    const auto answer = client->WaitFor(
        "t/press/level/result", [](const Message&) { return true; }, kWaitMs);
    ASSERT_TRUE(answer) << "a retained request is answered";
    EXPECT_NE(answer->payload.find("must not be retained"), std::string::npos) << answer->payload;
    // Ten more polls show the request was not carried out late: the word stays 0, the simulator
    // has seen no writes, and there is exactly one answer.
    LetItPoll(*sim_, 10);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);
    EXPECT_EQ(sim_->Counters().memoryWrites, 0U);
    EXPECT_EQ(client->On("t/press/level/result").size(), 1U) << "answered once";
    EXPECT_NE(Log().find("retained write request for gate 'level' ignored"), std::string::npos) << Log();
}

TEST_F(GatewayTest, RefusesWritesItMustNotMake) {
    struct Case {
        std::string gate, payload, reason;
    };
    // Each case pairs a gate and payload with a substring the refusal must contain.
    const Case cases[] = {
        {"temp", "5", "read-only"},                 // not writable
        {"nosuch", "5", "no gate 'nosuch'"},        // unknown
        {"level", "5000", "limits"},                // beyond max
        {"level", "40000.5", "KF takes"},           // beyond the format
        {"level", "{\"value\": [1]}", "no value"},  // no number nor text
        {"valve", "2", "0 or 1"},                   // a bit
    };
    auto client = Subscribed("t/press/#");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));
    for (const auto& c : cases) {
        // from makes each WaitFor see only the answer to this case's request, not one left from an
        // earlier case.
        const std::size_t from = client->Count();
        client->Publish("t/press/" + c.gate + "/set", c.payload);
        const auto result = client->WaitFor(
            "t/press/" + c.gate + "/result", [](const Message&) { return true; }, kWaitMs, from);
        ASSERT_TRUE(result) << c.gate << " " << c.payload;
        EXPECT_NE(result->payload.find("\"ok\":false"), std::string::npos) << result->payload;
        EXPECT_NE(result->payload.find(c.reason), std::string::npos) << result->payload;
    }
    // None of the six refusals may have reached the simulator.
    EXPECT_EQ(sim_->Counters().memoryWrites, 0U);
    const std::string log = Log();
    // The read-only refusal must also be logged, naming the station, the gate and the reason.
    EXPECT_NE(log.find("<4>station press: write to gate 'temp' from mqtt refused: gate 'temp' is read-only"),
              std::string::npos)
        << log;
}

TEST_F(GatewayTest, KeepsPollingWhileTheBrokerIsAwayAndPublishesTheLatestWhenBack) {
    {
        // The scope destroys this client, so nothing stays subscribed while the broker is away.
        auto client = Subscribed("t/press/level");
        StartOneStation();
        ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));
    }
    broker_->Stop();
    // Changed while the broker is down, so 55 can only reach the new broker through the gateway's
    // reconnect.
    sim_->WriteBlockWord(1, 0, 55);
    LetItPoll(*sim_, 10);  // polling goes on without the broker
    broker_->Start();      // a new broker: nothing retained
    auto client = Subscribed("t/press/#", "after");
    // Three times the usual wait leaves room for the gateway's reconnect tries before it
    // republishes.
    EXPECT_TRUE(client->WaitFor(
        "t/press/level", [](const Message& m) { return ValueOf(m) == 55; }, 3 * kWaitMs));
    EXPECT_TRUE(client->WaitFor(
        "t/press/_status", [](const Message& m) { return m.payload == "online"; }, kWaitMs));
    EXPECT_NE(Log().find("connection to the broker lost"), std::string::npos) << Log();
}

TEST_F(GatewayTest, GatesGoStaleWhileThePlcIsAwayAndGoodWhenItAnswers) {
    auto client = Subscribed("t/press/#");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor("t/press/temp", Good, kWaitMs));

    sim_.reset();  // stops and removes the link
    // from skips everything published while the link was still up.
    const std::size_t from = client->Count();
    EXPECT_TRUE(client->WaitFor(
        "t/press/temp", [](const Message& m) { return QualityOf(m) == "stale"; }, 3 * kWaitMs, from));
    EXPECT_TRUE(client->WaitFor(
        "t/press/_status", [](const Message& m) { return m.payload == "no_answer"; }, 3 * kWaitMs, from));

    // A new simulator on the same path ./plc0. back skips the stale messages, so only a recovery
    // counts.
    sim_ = StartSimulator(folder_, "plc0");
    const std::size_t back = client->Count();
    EXPECT_TRUE(client->WaitFor("t/press/temp", Good, 3 * kWaitMs, back));
    EXPECT_TRUE(client->WaitFor(
        "t/press/_status", [](const Message& m) { return m.payload == "online"; }, 3 * kWaitMs, back));
}

TEST_F(GatewayTest, TwoStationsOnTwoSimulatorsAtOnce) {
    // plc1 is preset to 200 before the gateway starts, which tells west's first value apart from
    // east's 0.
    auto second = StartSimulator(folder_, "plc1");
    second->WriteBlockWord(1, 0, 200);
    auto client = Subscribed("t/#");
    StartGateway(Head(port_) + Station("east", "./plc0") + Station("west", "./plc1"));
    ASSERT_TRUE(client->WaitFor(
        "t/east/level", [](const Message& m) { return Good(m) && ValueOf(m) == 0; }, kWaitMs));
    ASSERT_TRUE(client->WaitFor(
        "t/west/level", [](const Message& m) { return Good(m) && ValueOf(m) == 200; }, kWaitMs));

    client->Publish("t/west/level/set", "-17");
    ASSERT_TRUE(client->WaitFor(
        "t/west/level/result", [](const Message&) { return true; }, kWaitMs));
    // -17 is stored as a 16-bit two's complement word, 65519.
    EXPECT_EQ(second->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-17));
    // The write to west must leave east's simulator untouched, though east is still being read.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);
    EXPECT_GT(sim_->Counters().memoryReads, 0U);
}

TEST_F(GatewayTest, SigtermEndsItCleanlyAndLeavesOffline) {
    auto client = Subscribed("t/#");
    StartOneStation();
    ASSERT_TRUE(client->WaitFor("t/press/level", Good, kWaitMs));
    // The exit code and the two offline statuses show that the shutdown ran through the gateway's
    // own path.
    gateway_->Process().Signal(SIGTERM);
    EXPECT_EQ(gateway_->Process().Wait(kWaitMs), 0);
    EXPECT_TRUE(client->WaitFor(
        "t/press/_status", [](const Message& m) { return m.payload == "offline"; }, kWaitMs));
    EXPECT_TRUE(client->WaitFor(
        "t/_gateway/gw/status", [](const Message& m) { return m.payload == "offline"; }, kWaitMs));
    EXPECT_NE(Log().find("gateway gw stopped"), std::string::npos) << Log();
}

// A file with a mistake is refused with its place, by --check and by a
// start alike.
TEST(GatewayConfigFile, IsRefusedWithLineAndColumn) {
    struct Case {
        std::string text, place, message;
    };
    const std::string head = "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\n";
    // In `format = "KQ"` the quote is column 10, and the unknown key begins its line at column 1.
    // `port = 70000` has its value at column 8, and in `fast = ` column 8 is just past the end of
    // the line, where the missing value would be.
    const Case cases[] = {
        {head + "[[station.gate]]\nname = \"a\"\naddress = \"DB300.DW1\"\n", ":8:11:", "gate 'a'"},
        {head + "[[station.gate]]\nname = \"a\"\naddress = \"DB1.DW1\"\nformat = \"KQ\"\n",
         ":9:10:", "unknown format 'KQ'"},
        {head + "[[station.gate]]\nname = \"a\"\naddress = \"DB1.DW1\"\ngroupp = \"fast\"\n",
         ":9:1:", "unknown key 'groupp'"},
        {"[groups]\nfast = 1\n[mqtt]\nport = 70000\n", ":4:8:", "'port' must lie between"},
        {"[groups]\nfast = \n", ":2:8:", ""},  // TOML syntax
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string file = folder.Write("bad.toml", c.text);
        // A --check and a plain start must both exit with 2 and log the file:line:column place,
        // the message and "not started".
        for (const bool check : {true, false}) {
            std::vector<std::string> args = {GatewayPath()};
            if (check) args.push_back("--check");
            args.push_back(file);
            Child child(args, folder.Path(), check ? "check.log" : "run.log");
            EXPECT_EQ(child.Wait(kWaitMs), 2) << c.text;
            const std::string log = child.Log();
            EXPECT_NE(log.find(file + c.place), std::string::npos) << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
            EXPECT_NE(log.find("not started"), std::string::npos) << log;
        }
    }
}

TEST(GatewayConfigFile, CheckPrintsThePollPlan) {
    TempFolder folder;
    const std::string file = folder.Write("good.toml",
                                          "[groups]\nfast = 1\n[[station]]\nname = \"s\"\nport = \"./p\"\n"
                                          "[[station.gate]]\nname = \"a\"\naddress = \"DB1.DW1\"\n"
                                          "[[station.gate]]\nname = \"b\"\naddress = \"DB1.DW3\"\n");
    Child child({GatewayPath(), "--check", file}, folder.Path(), "check.log");
    EXPECT_EQ(child.Wait(kWaitMs), 0);
    // Gates at DW1 and DW3 are merged into one read of words 1 to 3, including the unused word 2.
    EXPECT_NE(child.Log().find("DB1 words 1-3 (3 words): a b"), std::string::npos) << child.Log();
}

// A plant's broker that asks for TLS and a password.
class SecureBrokerTest : public GatewayTest {
  protected:
    void SetUp() override {
        // credentials_ is set before the base SetUp, so the broker is started with TLS and a
        // password.
        const TestCertificates plant = MakeTestCertificates(folder_, "plant");
        credentials_ = Credentials{plant.caFile, plant.certFile, plant.keyFile, "gw", "s3cret", ""};
        GatewayTest::SetUp();
    }

    // The one-station configuration with the broker's CA and a password file.
    std::string Config(const std::string& caFile, const std::string& password) {
        // Written to the test folder, with a trailing newline after the password.
        const std::string passwordFile = folder_.Write("mqtt.password", password + "\n");
        std::string config = Head(port_) + Station("press", "./plc0");
        const std::string mqtt = "[mqtt]\n";
        // The keys are inserted right after the only "[mqtt]\n" header that Head writes, so they
        // land in that section.
        config.insert(config.find(mqtt) + mqtt.size(),
                      "ca_file = \"" + caFile + "\"\nusername = \"gw\"\npassword_file = \"" + passwordFile + "\"\n");
        return config;
    }
};

TEST_F(SecureBrokerTest, TheGatewayPublishesAndTakesWritesOverTlsWithItsPassword) {
    auto client = Subscribed("t/press/#");
    StartGateway(Config(credentials_.caFile, credentials_.password));
    const auto temp = client->WaitFor("t/press/temp", Good, kWaitMs);
    // Both logs are shown because a failed TLS session may be reported on either side.
    ASSERT_TRUE(temp) << Log() << broker_->Log();
    EXPECT_EQ(ValueOf(*temp), 0x1234);

    client->Publish("t/press/level/set", "321");
    const auto result = client->WaitFor(
        "t/press/level/result", [](const Message&) { return true; }, kWaitMs);
    ASSERT_TRUE(result) << Log();
    EXPECT_NE(result->payload.find("\"ok\":true"), std::string::npos) << result->payload;
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 321);
}

// A session the broker refuses or cannot be trusted is said in the log, the
// gateway keeps polling and keeps trying, and nothing of it reaches the broker.
TEST_F(SecureBrokerTest, ASessionThatCannotBeMadeIsSaidAndPollingGoesOn) {
    // A second CA, unknown to the broker, for the untrusted case.
    const TestCertificates stranger = MakeTestCertificates(folder_, "stranger");
    struct Case {
        const char* name;
        std::string caFile;
        std::string password;
        const char* logged;
    };
    const Case cases[] = {
        {"wrong-password", credentials_.caFile, "wrong", "broker refused the connection: Not authorized"},
        {"stranger-ca", stranger.caFile, credentials_.password, "certificate verify failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Subscribed("t/#");
        // A new gateway for each case, under the case's name.
        StartGateway(Config(c.caFile, c.password), c.name);
        LetItPoll(*sim_, 10);
        // Counts every occurrence of the expected line, resuming the search one character past
        // each find.
        const auto timesSaid = [&] {
            const std::string log = Log();
            std::size_t said = 0;
            for (auto at = log.find(c.logged); at != std::string::npos; at = log.find(c.logged, at + 1)) ++said;
            return said;
        };
        // Said once by each of the two sessions (the gateway's, the station's),
        // and not again when they try again (within reconnect_max, 2 s).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Waits until both sessions have said it, or until the deadline passes.
        while (timesSaid() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // 2.5 s is longer than reconnect_max, so at least one retry falls inside this window and a
        // repeated message would be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(timesSaid(), 2U) << Log();
        // The watcher has valid credentials, so a count of 0 means the gateway never published
        // anything.
        EXPECT_EQ(client->Count(), 0U) << client->On("t/press/temp").size();
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        // Stopped and reset here, so TearDown skips its checks and the next case starts a fresh
        // gateway.
        gateway_.reset();
    }
}

}  // namespace
}  // namespace gatewaytest
