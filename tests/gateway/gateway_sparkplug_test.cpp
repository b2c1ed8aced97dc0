// The gateway as a Sparkplug B edge node between a real Mosquitto broker and
// the PLC simulator, seen by a host that decodes every payload with protoc:
// births and their order, seq and its wrap, bdSeq in will and birth across
// restarts, types and values of the image, rebirth, device death on a silent
// PLC, commands to writable and read-only gates, the primary host, and
// store and forward: changes made while no host could take them arrive
// afterwards as historical data.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "gateway_fixture.h"
#include "sparkplug_host.h"
#include "tcp_fault_proxy.h"
#include "word_animation.h"

namespace gatewaytest {
namespace {

constexpr int kWaitMs = 10000;
constexpr char kNode[] = "spBv1.0/Plant/NBIRTH/edge1";

bool Is(const SpMessage& message, const std::string& type, const std::string& device = {}) {
    return message.type == type && message.device == device;
}

// Words of DB1 (at 0x0100) the tests give known values.
constexpr std::uint16_t kDb1 = 0x0100;

struct Gate {
    const char* name;
    const char* address;
    const char* more;  // further keys
};

// Every format at an edge of its range, a bit of each value, a scaled gate,
// and the two gates the commands aim at.
const Gate kGates[] = {
    {"kf_min", "DB1.DW0", "format = \"KF\""},               // 0x8000: -32768
    {"kf_max", "DB1.DW1", "format = \"KF\""},               // 0x7FFF: 32767
    {"kf_minus_one", "DB10.DW7", "format = \"KF\""},        // the image's 0xFFFF
    {"kg", "DB1.DW2", "format = \"KG\""},                   // 0x01A0 0x0000: -1.5
    {"kh", "DB1.DW4", "format = \"KH\""},                   // 0xFFFF
    {"kt", "DB1.DW5", "format = \"KT\""},                   // 0x2250: 250 s
    {"kz", "DB1.DW6", "format = \"KZ\""},                   // 0x0999
    {"kc", "DB1.DW7", "format = \"KC\""},                   // 0x4142: "AB"
    {"scaled", "DB1.DW8", "format = \"KF\"\nscale = 0.1"},  // 0xFF9C: -10
    {"bit_on", "DB10.D6.2", ""},                            // 0x1234: bit 2 set
    {"bit_off", "DB10.D6.0", ""},
    {"setpoint", "DB1.DW9", "format = \"KF\"\nwritable = true\nmin = -2000\nmax = 2000"},
    {"locked", "DB1.DW10", "format = \"KF\""},
    {"counter", "DB1.DW11", "format = \"KH\""},  // animated in some tests
};

void SetImage(oxak7::sim::PlcSimulator& plc) {
    const std::pair<std::uint16_t, std::uint16_t> words[] = {{0, 0x8000}, {1, 0x7FFF}, {2, 0x01A0}, {3, 0x0000},
                                                             {4, 0xFFFF}, {5, 0x2250}, {6, 0x0999}, {7, 0x4142},
                                                             {8, 0xFF9C}, {9, 0x0000}, {10, 0x0000}};
    for (const auto& [word, value] : words) plc.WriteWord(static_cast<std::uint16_t>(kDb1 + word), value);
}

std::string Config(int port, double period, const std::string& sparkplugMore, const std::string& stationMore = {}) {
    std::string text =
        "[gateway]\nname = \"gw\"\n"
        "[mqtt]\nenabled = false\nhost = \"127.0.0.1\"\nport = " +
        std::to_string(port) +
        "\nclient_id = \"gw-sp\"\nreconnect_min = 0.2\nreconnect_max = 1\n"
        "[sparkplug]\nenabled = true\ngroup_id = \"Plant\"\nedge_node_id = \"edge1\"\nstate_dir = \".\"\n" +
        sparkplugMore + "[groups]\nfast = " + std::to_string(period) +
        "\n[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 300\n" + stationMore;
    for (const auto& gate : kGates) {
        text += "[[station.gate]]\nname = \"" + std::string(gate.name) + "\"\naddress = \"" + gate.address +
                "\"\ngroup = \"fast\"\n" + gate.more + "\n";
    }
    return text;
}

class SparkplugTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ProtocPath().empty()) {
            GTEST_SKIP() << "SKIPPED: no protoc installed (protobuf-compiler) to decode with";
        }
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_);
        broker_->Start();
        host_ = std::make_unique<SparkplugHost>(folder_, port_, "test-host");
        ASSERT_TRUE(host_->Subscribed(kWaitMs));
        client_ = std::make_unique<Client>(port_, "test-commands");
        ASSERT_TRUE(client_->Connected(kWaitMs));
    }

    void TearDown() override {
        if (gateway_) {
            EXPECT_EQ(gateway_->Stop(), 0) << Log();
        }
        if (host_) ExpectSessionRules(host_->Messages(), "edge1");
    }

    void StartPlc(oxak7::sim::SimOptions options = {}) {
        plc_ = StartSimulator(folder_, "plc0", std::move(options));
        SetImage(*plc_);
    }

    void StartGateway(const std::string& config) { gateway_ = std::make_unique<Gateway>(folder_, config); }

    std::string Log() { return gateway_ ? gateway_->Process().Log() : std::string(); }

    std::optional<SpMessage> Next(const std::string& type, const std::string& device, std::size_t from = 0,
                                  int timeoutMs = kWaitMs) {
        return host_->WaitFor([&](const SpMessage& m) { return Is(m, type, device); }, timeoutMs, from);
    }

    // The gateway reconnects 5 s after a loss, the host after 1 s: the host
    // is back to see the births (QoS 0, not retained).
    std::string SlowReconnectConfig() {
        std::string config = Config(port_, 0.2, "");
        const std::string pauses = "reconnect_min = 0.2\nreconnect_max = 1\n";
        config.replace(config.find(pauses), pauses.size(), "reconnect_min = 5\nreconnect_max = 5\n");
        return config;
    }

    // Stops the broker for `awayMs` (well below the gateway's 5 s) and starts
    // it again; how many messages the host had got before, or nothing when
    // the host came back too late for the gateway's reconnect.
    std::optional<std::size_t> BrokerAwayAndBack(int awayMs) {
        const auto lost = std::chrono::steady_clock::now();
        broker_->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
        const std::size_t before = host_->Count();
        broker_->Start();
        if (!host_->Subscribed(kWaitMs)) {
            ADD_FAILURE() << "the host did not subscribe again";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() - lost > std::chrono::milliseconds(4500)) {
            ADD_FAILURE() << "the host came back too late to see the births: a machine this slow proves nothing here";
            return std::nullopt;
        }
        return before;
    }

    // Publishes a command given in protoc's text form.
    void Command(const std::string& topic, const std::string& text) {
        client_->Publish(topic, EncodePayload(folder_, text));
    }

    TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<SparkplugHost> host_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<oxak7::sim::PlcSimulator> plc_;
    std::unique_ptr<Gateway> gateway_;
};

struct Expected {
    const char* gate;
    int datatype;
    const char* field;
    const char* value;  // as protoc prints it
};

TEST_F(SparkplugTest, BirthsCarryEveryGateWithTypeValueQualityAndAlias) {
    StartPlc();
    StartGateway(Config(port_, 0.2, ""));
    const auto nodeBirth = Next("NBIRTH", "");
    ASSERT_TRUE(nodeBirth) << Log();
    const SpMetric* rebirth = nodeBirth->Named("Node Control/Rebirth");
    ASSERT_NE(rebirth, nullptr);
    EXPECT_EQ(rebirth->datatype, 11);
    EXPECT_EQ(rebirth->value, "false");
    const SpMetric* bdSeq = nodeBirth->Named("bdSeq");
    ASSERT_NE(bdSeq, nullptr);
    EXPECT_EQ(bdSeq->datatype, 4);
    EXPECT_EQ(bdSeq->value, "0") << "the first session of a new state folder";

    // A station answers its first round before the births or after them:
    // either way a value of every gate reaches the host, in the birth or in
    // the DDATA that follows.
    const auto birth = Next("DBIRTH", "press");
    ASSERT_TRUE(birth) << Log();
    EXPECT_EQ(birth->metrics.size(), std::size(kGates));
    const Expected expected[] = {
        {"kf_min", 2, "int_value", "4294934528"},  // -32768 as two's complement in 32 bits
        {"kf_max", 2, "int_value", "32767"},      {"kf_minus_one", 2, "int_value", "4294967295"},  // -1
        {"kg", 9, "float_value", "-1.5"},         {"kh", 6, "int_value", "65535"},
        {"kt", 10, "double_value", "250"},        {"kz", 6, "int_value", "999"},
        {"kc", 12, "string_value", "AB"},         {"scaled", 10, "double_value", "-10"},
        {"bit_on", 11, "boolean_value", "true"},  {"bit_off", 11, "boolean_value", "false"},
    };
    // The host's image of the device: every gate's last value and quality,
    // from the birth and the DDATA after it, until every gate is good.
    std::map<std::uint64_t, SpMetric> image;
    const auto settled = host_->WaitFor(
        [&](const SpMessage& m) {
            if (!Is(m, "DDATA", "press") && !Is(m, "DBIRTH", "press")) return false;
            for (const auto& metric : m.metrics) {
                SpMetric& kept = image[*metric.alias];
                const auto quality = metric.quality ? metric.quality : kept.quality;
                kept = metric;
                kept.quality = quality;
            }
            for (const auto& want : expected) {
                const SpMetric* born = birth->Named(want.gate);
                if (born == nullptr || image[*born->alias].quality != 192) return false;
            }
            return true;
        },
        kWaitMs);
    ASSERT_TRUE(settled) << Log();
    for (const auto& want : expected) {
        SCOPED_TRACE(want.gate);
        const SpMetric* born = birth->Named(want.gate);
        ASSERT_NE(born, nullptr);
        EXPECT_EQ(born->datatype, want.datatype);
        ASSERT_TRUE(born->alias.has_value());
        const SpMetric& value = image[*born->alias];
        EXPECT_EQ(value.valueField, want.field);
        EXPECT_EQ(value.value, want.value);
        EXPECT_EQ(value.quality, std::optional<std::int64_t>(192));
    }
    // By field number as well: the metrics are field 2, int_value field 10 (a varint).
    const auto raw = birth->raw.Children("2");
    bool seen = false;
    for (const TextNode* metric : raw) {
        if (metric->Field("1") == std::optional<std::string>("\"kf_minus_one\"") &&
            !birth->Named("kf_minus_one")->isNull) {
            EXPECT_EQ(metric->Field("10"), std::optional<std::string>("4294967295"));
            seen = true;
        }
    }
    if (!birth->Named("kf_minus_one")->isNull) {
        EXPECT_TRUE(seen);
    }
}

TEST_F(SparkplugTest, DataHoldsOnlyWhatChangedOncePerRoundAndNcmdRebirths) {
    StartPlc();
    StartGateway(Config(port_, 0.2, ""));
    const auto birth = Next("DBIRTH", "press");
    ASSERT_TRUE(birth) << Log();
    // Quiet: once every gate has its first value, no more DDATA while nothing changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t quiet = host_->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(host_->Count(), quiet) << "messages while the image holds still";

    plc_->WriteWord(kDb1 + 10, 0xFC18);  // locked = -1000
    plc_->WriteWord(kDb1 + 4, 0x1234);   // kh
    const auto data = Next("DDATA", "press", quiet);
    ASSERT_TRUE(data) << Log();
    ASSERT_EQ(data->metrics.size(), 2U) << "only the two changed gates, in one message";
    const SpMetric* locked = data->Alias(*birth->Named("locked")->alias);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->value, "4294966296");  // -1000
    EXPECT_FALSE(locked->name.has_value()) << "data goes by alias";
    const SpMetric* kh = data->Alias(*birth->Named("kh")->alias);
    ASSERT_NE(kh, nullptr);
    EXPECT_EQ(kh->value, "4660");

    const std::size_t beforeRebirth = host_->Count();
    Command("spBv1.0/Plant/NCMD/edge1", "metrics { name: \"Node Control/Rebirth\" datatype: 11 boolean_value: true }");
    const auto again = Next("NBIRTH", "", beforeRebirth);
    ASSERT_TRUE(again) << Log();
    const auto deviceAgain = Next("DBIRTH", "press", beforeRebirth);
    ASSERT_TRUE(deviceAgain) << Log();
    EXPECT_EQ(deviceAgain->Named("locked")->value, "4294966296") << "a rebirth carries the current values";
    // A command the node does not take is refused and logged, and births nothing.
    const std::size_t beforeOther = host_->Count();
    Command("spBv1.0/Plant/NCMD/edge1", "metrics { name: \"Node Control/Reboot\" datatype: 11 boolean_value: true }");
    EXPECT_FALSE(Next("NBIRTH", "", beforeOther, 1500));
    EXPECT_NE(Log().find("Node Control/Reboot"), std::string::npos) << Log();
}

TEST_F(SparkplugTest, SeqRunsOnThroughEveryMessageAndWraps) {
    oxak7::sim::SimOptions options;
    options.animations.push_back(oxak7::sim::ParseWordAnimation("DB1.DW11=counter:1:20ms"));
    StartPlc(std::move(options));
    StartGateway(Config(port_, 0.02, ""));
    // 300 messages: past 255 at least once. Counted undecoded, then the
    // gateway stops and the host decodes them all.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host_->Count() < 300 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(host_->Count(), 300U) << Log();
    EXPECT_EQ(gateway_->Stop(), 0) << Log();
    gateway_.reset();
    std::size_t wraps = 0;
    const auto messages = host_->Messages();
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i - 1].seq == 255U && messages[i].seq == 0U && messages[i].type != "NBIRTH") ++wraps;
    }
    EXPECT_GE(wraps, 1U);
    // ExpectSessionRules (TearDown) checks every step of the sequence.
}

TEST_F(SparkplugTest, BdSeqOfWillAndBirthMatchAndGrowAcrossRestarts) {
    StartPlc();
    StartGateway(Config(port_, 0.2, ""));
    const auto first = Next("NBIRTH", "");
    ASSERT_TRUE(first) << Log();
    ASSERT_TRUE(Next("DBIRTH", "press"));
    // Killed: the broker says the will, the NDEATH of the session's bdSeq.
    gateway_->Process().Signal(SIGKILL);
    gateway_->Process().Wait(kWaitMs);
    const auto will = Next("NDEATH", "");
    ASSERT_TRUE(will);
    EXPECT_EQ(will->BdSeq(), first->BdSeq());

    const std::size_t restart = host_->Count();
    StartGateway(Config(port_, 0.2, ""));
    const auto second = Next("NBIRTH", "", restart);
    ASSERT_TRUE(second) << Log();
    ASSERT_TRUE(first->BdSeq() && second->BdSeq());
    EXPECT_EQ(*second->BdSeq(), (*first->BdSeq() + 1) % 256) << "the counter survives the restart";
    ASSERT_TRUE(Next("DBIRTH", "press", restart));
    // Stopped cleanly: the gateway says the NDEATH itself, with the same bdSeq.
    EXPECT_EQ(gateway_->Stop(), 0) << Log();
    const auto said = Next("NDEATH", "", restart);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->BdSeq(), second->BdSeq());
    gateway_.reset();
}

TEST_F(SparkplugTest, SilentPlcDiesAndIsBornAgainWhenItAnswers) {
    StartPlc();
    StartGateway(Config(port_, 0.2, "", "fail_rounds = 100\n"));
    ASSERT_TRUE(Next("DBIRTH", "press")) << Log();
    const std::size_t before = host_->Count();
    const auto silentAt = std::chrono::steady_clock::now();
    plc_->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1,step=1")}, 1);
    const auto death = Next("DDEATH", "press", before);
    ASSERT_TRUE(death) << Log();
    EXPECT_TRUE(death->metrics.empty());
    EXPECT_LT(death->at - silentAt, std::chrono::seconds(8));

    const std::size_t dead = host_->Count();
    plc_->ClearFaults();
    const auto reborn = Next("DBIRTH", "press", dead);
    ASSERT_TRUE(reborn) << Log();
    const SpMetric* kf = reborn->Named("kf_min");
    ASSERT_NE(kf, nullptr);
    EXPECT_EQ(kf->value, "4294934528") << "the last value read";
    // A gate whose read of the first round back failed is stale in the
    // birth, and good in the DDATA of the round that reads it.
    const std::uint64_t alias = *kf->alias;
    const auto good = host_->WaitFor(
        [&](const SpMessage& m) {
            const SpMetric* metric = Is(m, "DBIRTH", "press") ? m.Alias(alias) : nullptr;
            if (Is(m, "DDATA", "press")) metric = m.Alias(alias);
            return metric != nullptr && metric->quality == 192;
        },
        kWaitMs, dead);
    ASSERT_TRUE(good) << Log();
    EXPECT_EQ(good->Alias(alias)->value, "4294934528");
}

TEST_F(SparkplugTest, DcmdWritesAWritableGateAndRefusesTheOthers) {
    StartPlc();
    StartGateway(Config(port_, 0.2, ""));
    const auto birth = Next("DBIRTH", "press");
    ASSERT_TRUE(birth) << Log();
    const std::uint64_t setpoint = *birth->Named("setpoint")->alias;
    const std::uint64_t locked = *birth->Named("locked")->alias;

    // By alias, a negative Int16 as its 32-bit two's complement.
    const std::size_t before = host_->Count();
    Command("spBv1.0/Plant/DCMD/edge1/press",
            "metrics { alias: " + std::to_string(setpoint) + " datatype: 2 int_value: 4294966062 }");  // -1234
    const auto answer = host_->WaitFor(
        [&](const SpMessage& m) {
            // The answer, not the first value of a gate the birth had none of yet.
            return Is(m, "DDATA", "press") && m.Alias(setpoint) != nullptr && !m.Alias(setpoint)->historical &&
                   m.Alias(setpoint)->value != "0";
        },
        kWaitMs, before);
    ASSERT_TRUE(answer) << Log();
    EXPECT_EQ(answer->Alias(setpoint)->value, "4294966062");
    EXPECT_EQ(plc_->ReadBlockWord(1, 9), 0xFB2E) << "-1234 in the PLC";

    // A read-only gate, by name, and a value beyond the writable one's limits: refused, nothing written.
    Command("spBv1.0/Plant/DCMD/edge1/press", "metrics { name: \"locked\" datatype: 2 int_value: 7 }");
    Command("spBv1.0/Plant/DCMD/edge1/press", "metrics { name: \"setpoint\" datatype: 2 int_value: 5000 }");
    Command("spBv1.0/Plant/DCMD/edge1/nosuch", "metrics { name: \"setpoint\" datatype: 2 int_value: 1 }");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           (Log().find("not writable") == std::string::npos || Log().find("nosuch") == std::string::npos ||
            Log().find("outside") == std::string::npos)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(Log().find("gate 'locked' is not writable"), std::string::npos) << Log();
    EXPECT_NE(Log().find("device 'nosuch'"), std::string::npos) << Log();
    EXPECT_NE(Log().find("outside"), std::string::npos) << Log();
    EXPECT_EQ(plc_->ReadBlockWord(1, 10), 0) << "the read-only gate keeps its value";
    EXPECT_EQ(plc_->ReadBlockWord(1, 9), 0xFB2E) << "the refused value is not written";
    const auto messages = host_->Messages();
    for (std::size_t i = before; i < messages.size(); ++i) {
        if (Is(messages[i], "DDATA", "press") && messages[i].Alias(locked) != nullptr &&
            messages[i].Alias(locked)->value != "0") {
            ADD_FAILURE() << "the read-only gate changed";
        }
    }
}

TEST_F(SparkplugTest, ABrokerThatComesBackGetsANewSessionWithTheNextBdSeq) {
    StartPlc();
    StartGateway(SlowReconnectConfig());
    const auto first = Next("NBIRTH", "");
    ASSERT_TRUE(first) << Log();
    ASSERT_TRUE(Next("DBIRTH", "press"));
    const auto back = BrokerAwayAndBack(500);
    ASSERT_TRUE(back);
    const std::size_t before = *back;
    const auto second = Next("NBIRTH", "", before);
    ASSERT_TRUE(second) << Log();
    ASSERT_TRUE(first->BdSeq() && second->BdSeq());
    EXPECT_GT(*second->BdSeq(), *first->BdSeq());
    EXPECT_TRUE(Next("DBIRTH", "press", before));
    EXPECT_NE(Log().find("sparkplug: disconnected from the broker"), std::string::npos) << Log();
}

std::string State(bool online, std::uint64_t timestamp) {
    return std::string("{\"online\": ") + (online ? "true" : "false") +
           ", \"timestamp\": " + std::to_string(timestamp) + "}";
}

TEST_F(SparkplugTest, BirthsWaitForThePrimaryHostAndEndWhenItGoesOffline) {
    const std::string stateTopic = "spBv1.0/STATE/scada";
    client_->Publish(stateTopic, State(false, 1000), true);
    StartPlc();
    StartGateway(Config(port_, 0.2, "primary_host = \"scada\"\n"));
    // Connected, but silent while the host is offline.
    EXPECT_FALSE(Next("NBIRTH", "", 0, 2500)) << Log();
    EXPECT_NE(Log().find("sparkplug: connected"), std::string::npos) << Log();

    client_->Publish(stateTopic, State(true, 2000), true);
    const auto first = Next("NBIRTH", "");
    ASSERT_TRUE(first) << Log();
    ASSERT_TRUE(Next("DBIRTH", "press"));

    // An offline state older than the online one changes nothing.
    const std::size_t stale = host_->Count();
    client_->Publish(stateTopic, State(false, 1500), true);
    EXPECT_FALSE(Next("NDEATH", "", stale, 1500));

    const std::size_t offline = host_->Count();
    client_->Publish(stateTopic, State(false, 3000), true);
    const auto death = Next("NDEATH", "", offline);
    ASSERT_TRUE(death) << Log();
    EXPECT_EQ(death->BdSeq(), first->BdSeq());
    // It comes back, and waits again.
    EXPECT_FALSE(Next("NBIRTH", "", offline, 2000)) << Log();

    client_->Publish(stateTopic, State(true, 4000), true);
    const auto second = Next("NBIRTH", "", offline);
    ASSERT_TRUE(second) << Log();
    ASSERT_TRUE(first->BdSeq() && second->BdSeq());
    EXPECT_EQ(*second->BdSeq(), (*first->BdSeq() + 1) % 256) << "a new connect, a new bdSeq";
    EXPECT_TRUE(Next("DBIRTH", "press", offline));
    // The first session died once: its own NDEATH; the clean disconnect
    // after it cancelled the will, and the next connect took over nothing.
    std::size_t deaths = 0;
    for (const auto& message : host_->Messages()) {
        deaths += Is(message, "NDEATH", "") && message.BdSeq() == first->BdSeq() ? 1 : 0;
    }
    EXPECT_EQ(deaths, 1U) << Log();
}

// The counter gate's values as the host got them: its alias from the first
// DBIRTH, then each DDATA metric of that alias in order of arrival.
struct CounterValue {
    long value = 0;
    bool historical = false;
    std::size_t message = 0;  // index in the host's messages
};

std::vector<CounterValue> CounterValues(const std::vector<SpMessage>& messages) {
    std::optional<std::uint64_t> alias;
    std::vector<CounterValue> values;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const SpMessage& message = messages[i];
        if (Is(message, "DBIRTH", "press") && !alias && message.Named("counter"))
            alias = message.Named("counter")->alias;
        if (!alias || !Is(message, "DDATA", "press")) continue;
        for (const SpMetric& metric : message.metrics) {
            if (metric.alias != alias || metric.valueField.empty()) continue;
            values.push_back({std::stol(metric.value), metric.historical, i});
        }
    }
    return values;
}

// The metric timestamps of the counter in a message, by alias, in order.
std::vector<std::uint64_t> CounterTimestamps(const SpMessage& message, std::uint64_t alias) {
    std::vector<std::uint64_t> stamps;
    for (const TextNode* metric : message.raw.Children("2")) {
        if (metric->Field("2") == std::optional<std::string>(std::to_string(alias)) && metric->Field("3")) {
            stamps.push_back(std::stoull(*metric->Field("3")));
        }
    }
    return stamps;
}

// Every counter value the JSON topics carried, live or from the buffer.
std::set<long> JsonCounterValues(const Client& watcher) {
    std::set<long> values;
    for (const char* topic : {"t/press/counter", "t/press/counter/history"}) {
        for (const auto& message : watcher.On(topic)) values.insert(static_cast<long>(ValueOf(message)));
    }
    return values;
}

// The sparkplug test's configuration with the JSON topics on (prefix "t")
// beside the Sparkplug session, both on the one buffer.
std::string WithJsonTopics(std::string config) {
    const std::string off = "[mqtt]\nenabled = false\n";
    config.replace(config.find(off), off.size(), "[mqtt]\nprefix = \"t\"\n");
    return config;
}

std::uint64_t MillisOf(std::chrono::system_clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

constexpr char kForwarded[] = " buffered changes sent as historical DDATA";

// Waits for the log's word, after its first `logFrom` characters, that
// press's history is sent, then until the host got all of it (historical
// metrics of any gate, from its message `messageFrom` on).
bool HistoryArrived(SparkplugHost& host, const std::function<std::string()>& log, std::size_t logFrom = 0,
                    std::size_t messageFrom = 0) {
    std::size_t sent = 0;
    const bool said = WaitUntil(
        [&] {
            const std::string text = log();
            const auto at = text.find(kForwarded, logFrom);
            if (at == std::string::npos) return false;
            const auto from = text.rfind("press: ", at);
            sent = std::stoul(text.substr(from + 7, at - from - 7));
            return true;
        },
        kWaitMs);
    return said && WaitUntil(
                       [&] {
                           std::size_t got = 0;
                           const auto messages = host.Messages();
                           for (std::size_t i = messageFrom; i < messages.size(); ++i) {
                               if (!Is(messages[i], "DDATA", "press")) continue;
                               for (const auto& metric : messages[i].metrics) got += metric.historical ? 1 : 0;
                           }
                           return got >= sent;
                       },
                       kWaitMs);
}

// The first run ends while the host is away: stopped, or killed (which may
// take the changes of its last 0.05 s, not yet written).
class SparkplugHostAwayTest : public SparkplugTest, public ::testing::WithParamInterface<int> {
  protected:
    static constexpr char kStateTopic[] = "spBv1.0/STATE/scada";

    // The host's state as given, a counter stepping every 100 ms, a watcher
    // of its JSON topics (every change the station made: what the host must
    // get) and the configuration of both outputs with the host named.
    std::string StartCounterWithHost(bool hostOnline) {
        client_->Publish(kStateTopic, State(hostOnline, 1000), true);
        oxak7::sim::SimOptions options;
        options.animations.push_back(oxak7::sim::ParseWordAnimation("DB1.DW11=counter:1:100ms"));
        StartPlc(std::move(options));
        watcher_ = std::make_unique<Client>(port_, "json-watcher");
        EXPECT_TRUE(watcher_->Connected(kWaitMs));
        EXPECT_TRUE(watcher_->Subscribe("t/press/counter/#"));
        return WithJsonTopics(Config(port_, 0.2, "primary_host = \"scada\"\n"));
    }

    // Ends the gateway as the parameter says, 300 ms after the values it
    // returns were read: those must survive even a kill.
    std::set<long> EndTheGateway() {
        const std::set<long> readWellBeforeTheEnd = JsonCounterValues(*watcher_);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gateway_->Process().Signal(GetParam());
        EXPECT_EQ(gateway_->Process().Wait(kWaitMs), GetParam() == SIGTERM ? 0 : -1) << Log();
        return readWellBeforeTheEnd;
    }

    std::unique_ptr<Client> watcher_;
};

TEST_P(SparkplugHostAwayTest, ChangesMadeWhileThePrimaryHostIsAwayArriveAsHistoryAfterTheBirths) {
    const std::string stateTopic = kStateTopic;
    const std::string config = StartCounterWithHost(false);
    ASSERT_FALSE(HasFailure());
    Client* watcher = watcher_.get();
    const auto outageFrom = MillisOf(std::chrono::system_clock::now());
    StartGateway(config);
    ASSERT_TRUE(WaitUntil([&] { return JsonCounterValues(*watcher).size() >= 6; }, 30000)) << Log();
    // Ended and started again while the host is away: what the first run
    // kept is not lost.
    const std::set<long> readWellBeforeTheEnd = EndTheGateway();
    ASSERT_FALSE(HasFailure());
    std::set<long> mayBeLost;
    if (GetParam() == SIGKILL) {
        for (const long value : JsonCounterValues(*watcher)) {
            if (!readWellBeforeTheEnd.count(value)) mayBeLost.insert(value);
        }
    }
    const std::size_t firstRun = JsonCounterValues(*watcher).size();
    StartGateway(config);
    ASSERT_TRUE(WaitUntil([&] { return JsonCounterValues(*watcher).size() >= firstRun + 6; }, 30000)) << Log();
    for (const auto& message : host_->Messages()) {
        EXPECT_TRUE(message.topic == stateTopic || Is(message, "NDEATH")) << "a birth or data while the host is away";
    }

    client_->Publish(stateTopic, State(true, 2000), true);
    const auto birth = Next("DBIRTH", "press");
    ASSERT_TRUE(birth) << Log();
    const SpMetric* born = birth->Named("counter");
    ASSERT_TRUE(born && born->alias && !born->isNull);
    const long bornValue = std::stol(born->value);
    ASSERT_TRUE(HistoryArrived(*host_, [this] { return Log(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return *JsonCounterValues(*watcher).rbegin() >= bornValue; }, kWaitMs));

    const auto messages = host_->Messages();
    std::set<long> historical;
    long last = -1;
    std::uint64_t lastStamp = 0;
    for (const auto& value : CounterValues(messages)) {
        if (!value.historical) continue;
        const SpMessage& message = messages[value.message];
        EXPECT_TRUE(historical.insert(value.value).second) << "sent twice: " << value.value;
        EXPECT_GT(value.value, last) << "history goes out oldest first";
        last = value.value;
        for (const auto stamp : CounterTimestamps(message, *born->alias)) {
            EXPECT_GE(stamp, outageFrom) << "each with the time it was read";
            EXPECT_GE(stamp, lastStamp);
            lastStamp = stamp;
        }
        // Field 5 of a metric is is_historical, a varint 1.
        bool flagged = false;
        for (const TextNode* metric : message.raw.Children("2")) {
            flagged = flagged || metric->Field("5") == std::optional<std::string>("1");
        }
        EXPECT_TRUE(flagged);
    }
    ASSERT_FALSE(historical.empty()) << Log();
    EXPECT_LE(lastStamp, *birth->timestamp) << "history is older than the births";
    // Nothing lost and nothing made up: every value read before the births
    // (the counter only rises) is in the history, and the history holds
    // nothing the station did not read.
    const std::set<long> json = JsonCounterValues(*watcher);
    for (const long value : json) {
        if (value < bornValue && !mayBeLost.count(value)) {
            EXPECT_TRUE(historical.count(value)) << "lost while the host was away: " << value;
        }
    }
    for (const long value : historical) EXPECT_TRUE(json.count(value)) << "never read: " << value;
}

// The host goes offline in the middle of a session and the gateway ends
// before it is back: every value the station read reaches the host, live
// before the host left or as history after the next births.
TEST_P(SparkplugHostAwayTest, ChangesMadeAfterTheHostLeftAndBeforeTheEndArriveAsHistory) {
    const std::string stateTopic = kStateTopic;
    const std::string config = StartCounterWithHost(true);
    ASSERT_FALSE(HasFailure());
    Client* watcher = watcher_.get();
    StartGateway(config);
    ASSERT_TRUE(Next("DBIRTH", "press")) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CounterValues(host_->Messages()).size() >= 3; }, 30000)) << Log();
    client_->Publish(stateTopic, State(false, 2000), true);
    const std::size_t away = JsonCounterValues(*watcher).size();
    ASSERT_TRUE(WaitUntil([&] { return JsonCounterValues(*watcher).size() >= away + 10; }, 30000)) << Log();
    const std::set<long> readWellBeforeTheEnd = EndTheGateway();
    ASSERT_FALSE(HasFailure());
    const std::size_t restart = host_->Count();
    StartGateway(config);
    ASSERT_TRUE(WaitUntil([&] { return JsonCounterValues(*watcher).size() >= readWellBeforeTheEnd.size() + 6; }, 30000))
        << Log();

    client_->Publish(stateTopic, State(true, 3000), true);
    const auto birth = Next("DBIRTH", "press", restart);
    ASSERT_TRUE(birth) << Log();
    const long bornValue = std::stol(birth->Named("counter")->value);
    ASSERT_TRUE(HistoryArrived(
        *host_, [this] { return Log(); }, 0, restart))
        << Log();
    std::set<long> carried;
    for (const auto& message : host_->Messages()) {
        if (Is(message, "DBIRTH", "press") && message.Named("counter") && !message.Named("counter")->isNull)
            carried.insert(std::stol(message.Named("counter")->value));
    }
    for (const auto& value : CounterValues(host_->Messages())) carried.insert(value.value);
    const std::set<long> json = JsonCounterValues(*watcher);
    for (const long value : json) {
        if (value >= bornValue) continue;
        if (GetParam() == SIGKILL && !readWellBeforeTheEnd.count(value)) continue;
        EXPECT_TRUE(carried.count(value)) << "never reached the host: " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(FirstRunEnds, SparkplugHostAwayTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Stopped" : "Killed");
                         });

TEST_F(SparkplugTest, ChangesMadeWhileTheBrokerIsAwayArriveAsHistoryInTheNextSession) {
    oxak7::sim::SimOptions options;
    options.animations.push_back(oxak7::sim::ParseWordAnimation("DB1.DW11=counter:1:100ms"));
    StartPlc(std::move(options));
    StartGateway(SlowReconnectConfig());
    ASSERT_TRUE(Next("DBIRTH", "press")) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CounterValues(host_->Messages()).size() >= 5; }, 30000)) << Log();
    // A history of the first session (readings before its births) is not the one looked for.
    const std::size_t logBefore = Log().size();
    const auto back = BrokerAwayAndBack(1500);
    ASSERT_TRUE(back);
    const std::size_t before = *back;
    // What the host got live before the loss.
    std::vector<CounterValue> beforeLoss;
    for (const auto& value : CounterValues(host_->Messages())) {
        if (value.message < before) beforeLoss.push_back(value);
    }
    const auto birth = Next("DBIRTH", "press", before);
    ASSERT_TRUE(birth) << Log();
    const long bornValue = std::stol(birth->Named("counter")->value);
    ASSERT_TRUE(HistoryArrived(
        *host_, [this] { return Log(); }, logBefore, before))
        << Log();

    std::vector<long> historical;
    for (const auto& value : CounterValues(host_->Messages())) {
        if (value.message >= before && value.historical) historical.push_back(value.value);
    }
    ASSERT_FALSE(historical.empty()) << Log();
    for (std::size_t i = 1; i < historical.size(); ++i) {
        EXPECT_GT(historical[i], historical[i - 1]) << "oldest first, each once";
    }
    EXPECT_LE(historical.back(), bornValue);
    // What was sent just before the loss may not have arrived: it is sent
    // again, so the history reaches back to what the host last got live.
    ASSERT_FALSE(beforeLoss.empty());
    EXPECT_LE(historical.front(), beforeLoss.back().value) << "a gap between the last live value and the history";
    EXPECT_NE(Log().find("kept to be sent again as history"), std::string::npos) << Log();
}

// A counter that steps faster than the edge node looks at the state (every
// 20 ms, read every 20 ms): every value the station read, which the JSON
// topics carry, goes out in a DDATA too; none is folded away between two
// looks.
TEST_F(SparkplugTest, EveryChangeTheStationReadGoesOutLive) {
    oxak7::sim::SimOptions options;
    options.animations.push_back(oxak7::sim::ParseWordAnimation("DB1.DW11=counter:1:20ms"));
    StartPlc(std::move(options));
    auto watcher = std::make_unique<Client>(port_, "json-watcher");
    ASSERT_TRUE(watcher->Connected(kWaitMs));
    ASSERT_TRUE(watcher->Subscribe("t/press/counter/#"));
    StartGateway(WithJsonTopics(Config(port_, 0.02, "")));
    ASSERT_TRUE(Next("DBIRTH", "press")) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CounterValues(host_->Messages()).size() >= 100; }, 30000)) << Log();
    const long last = CounterValues(host_->Messages()).back().value;
    ASSERT_TRUE(WaitUntil([&] { return JsonCounterValues(*watcher).count(last) > 0; }, kWaitMs));

    std::set<long> live;
    for (const auto& value : CounterValues(host_->Messages())) {
        if (!value.historical) live.insert(value.value);
    }
    std::vector<long> folded;
    for (const long value : JsonCounterValues(*watcher)) {
        if (value > *live.begin() && value <= last && !live.count(value)) folded.push_back(value);
    }
    EXPECT_TRUE(folded.empty()) << folded.size() << " of the values read never went out in a DDATA, the first "
                                << folded.front() << "\n"
                                << Log();
}

// A link frozen half-open (a cut cable: nothing closed, nothing passes)
// between the gateway and its broker. The gateway's client notices only by
// its keep-alive, up to two of them later; every step the counter made
// meanwhile was sent at QoS 0 into the dead link. None may be missing: what
// a session sent and had not outlived by that much goes out again as
// history in the next.
TEST_F(SparkplugTest, AHalfOpenLinkLosesNoStepOfTheCounter) {
    oxak7::sim::SimOptions options;
    options.animations.push_back(oxak7::sim::ParseWordAnimation("DB1.DW11=counter:1:200ms"));
    StartPlc(std::move(options));
    TcpFaultProxy proxy(port_);
    std::string config = Config(proxy.Port(), 0.1, "");
    const std::string pauses = "reconnect_max = 1\n";
    config.replace(config.find(pauses), pauses.size(), pauses + "keepalive = 5\n");
    StartGateway(config);
    ASSERT_TRUE(Next("DBIRTH", "press")) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CounterValues(host_->Messages()).size() >= 5; }, 30000)) << Log();

    const std::size_t logBefore = Log().size();
    const std::size_t before = host_->Count();
    proxy.Freeze();
    // Noticed within two keep-alives (10 s), then a new session through the proxy.
    const auto birth = Next("DBIRTH", "press", before, 40000);
    ASSERT_TRUE(birth) << Log();
    EXPECT_EQ(proxy.Accepted(), 2);
    ASSERT_TRUE(HistoryArrived(
        *host_, [this] { return Log(); }, logBefore, before))
        << Log();

    std::set<long> got;
    long lastLiveBefore = 0;
    std::vector<long> history;
    for (const auto& value : CounterValues(host_->Messages())) {
        got.insert(value.value);
        if (value.message < before && !value.historical) lastLiveBefore = value.value;
        if (value.message >= before && value.historical) history.push_back(value.value);
    }
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end())) << "history oldest first\n" << Log();
    const long bornValue = std::stol(birth->Named("counter")->value);
    got.insert(bornValue);
    ASSERT_GT(bornValue, lastLiveBefore + 25) << "the link was frozen for at least 5 s of 200 ms steps";
    std::vector<long> missing;
    for (long step = *got.begin(); step <= bornValue; ++step) {
        if (!got.count(step)) missing.push_back(step);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " steps never reached the host, the first " << missing.front()
                                 << " (the host had " << lastLiveBefore << " live before the freeze)\n"
                                 << Log();
}

}  // namespace
}  // namespace gatewaytest
