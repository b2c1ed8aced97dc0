// Home Assistant's view of the gateway through a real Mosquitto broker: the
// discovery records as Home Assistant finds them when it subscribes, and
// the commands it sends as those records tell it, carried out in the PLC.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "gateway_fixture.h"

namespace gatewaytest {
namespace {

using nlohmann::json;

constexpr int kWaitMs = 10000;

std::string Config(int port) {
    return "[gateway]\nname = \"gw\"\n"
           "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
           std::to_string(port) +
           "\nclient_id = \"gw-ha\"\nprefix = \"t\"\nhome_assistant = true\ndiscovery_prefix = \"ha-test\"\n"
           "[groups]\nfast = 0.1\n"
           "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 100\n"
           "[[station.gate]]\nname = \"valve\"\naddress = \"DB1.D1.3\"\nwritable = true\n"
           "[[station.gate]]\nname = \"run\"\naddress = \"DB1.D2.0\"\n"
           "[[station.gate]]\nname = \"level\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\nscale = 0.1\nunit = \"bar\"\n"
           "writable = true\n"
           "[[station.gate]]\nname = \"code\"\naddress = \"DB1.DW4\"\nformat = \"KC\"\nwritable = true\n"
           "[[station.gate]]\nname = \"dwell\"\naddress = \"DB10.DW8\"\nformat = \"KT\"\n";
}

class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = FreeLoopbackPort();
        broker_ = std::make_unique<Broker>(folder_, port_);
        sim_ = StartSimulator(folder_, "plc0");
    }

    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << gateway_->Process().Log();
    }

    TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    std::unique_ptr<Gateway> gateway_;
};

TEST_F(DiscoveryTest, HomeAssistantFindsARetainedRecordPerGateAndItsCommandsAreCarriedOut) {
    // The record an earlier configuration left: "level" was read-only then.
    const std::string former = "ha-test/sensor/oxak7_gw_press_level/config";
    {
        Client earlier(port_, "earlier");
        ASSERT_TRUE(earlier.Subscribe(former));
        earlier.Publish(former, R"({"name": "level", "unique_id": "oxak7_gw_press_level"})", true);
        ASSERT_TRUE(earlier.WaitFor(
            former, [](const Received&) { return true; }, kWaitMs));
    }
    gateway_ = std::make_unique<Gateway>(folder_, Config(port_));
    const std::map<std::string, std::string> components = {
        {"valve", "switch"}, {"run", "binary_sensor"}, {"level", "number"}, {"code", "text"}, {"dwell", "sensor"}};
    const auto topicOf = [&components](const std::string& gate) {
        return "ha-test/" + components.at(gate) + "/oxak7_gw_press_" + gate + "/config";
    };
    const auto any = [](const Received&) { return true; };
    {
        Client early(port_, "early");
        ASSERT_TRUE(early.Subscribe("ha-test/#"));
        for (const auto& [gate, component] : components) {
            ASSERT_TRUE(early.WaitFor(topicOf(gate), any, kWaitMs)) << gate << gateway_->Process().Log();
        }
    }
    // Home Assistant subscribes after the gateway has said everything.
    Client ha(port_, "home-assistant");
    ASSERT_TRUE(ha.Subscribe("ha-test/#"));
    ASSERT_TRUE(ha.Subscribe("t/#"));
    std::map<std::string, json> records;
    for (const auto& [gate, component] : components) {
        const std::string topic = "ha-test/" + component + "/oxak7_gw_press_" + gate + "/config";
        const auto record = ha.WaitFor(
            topic, [](const Received&) { return true; }, kWaitMs);
        ASSERT_TRUE(record) << topic;
        EXPECT_TRUE(record->retained) << topic;
        records[gate] = json::parse(record->payload);
        EXPECT_EQ(records[gate]["state_topic"], "t/press/" + gate);
    }
    // Retained messages come at once on subscribing: the former record, had
    // it stayed, would be here by now.
    EXPECT_TRUE(ha.On(former).empty()) << "a second entity for 'level' stays in Home Assistant";
    // What the availability template takes as available.
    ASSERT_TRUE(ha.WaitFor(
        "t/press/_status", [](const Received& m) { return m.payload == "online"; }, kWaitMs));
    const auto good = [](const Received& m) { return QualityOf(m) == "good"; };
    const auto dwell = ha.WaitFor("t/press/dwell", good, kWaitMs);
    ASSERT_TRUE(dwell);
    EXPECT_EQ(records["dwell"]["unit_of_measurement"], "s");
    EXPECT_NEAR(json::parse(dwell->payload)["value"].get<double>(), 0.8, 1e-9);  // DB10.DW8 = 0x1008: KT 008.1

    // The switch: "on" is sent as payload_on, and the state it then reads
    // is state_on.
    const std::size_t before = ha.Count();
    ha.Publish(records["valve"]["command_topic"].get<std::string>(), records["valve"]["payload_on"].get<std::string>());
    const auto on = ha.WaitFor(
        "t/press/valve",
        [&](const Received& m) { return json::parse(m.payload)["value"].dump() == records["valve"]["state_on"]; },
        kWaitMs, before);
    ASSERT_TRUE(on) << gateway_->Process().Log();
    EXPECT_EQ(sim_->ReadBlockWord(1, 1), 1U << 3);
    ASSERT_TRUE(ha.WaitFor("t/press/run", good, kWaitMs));
    EXPECT_EQ(json::parse(ha.On("t/press/run").back().payload)["value"].dump(), records["run"]["payload_off"]);

    // The number sends its value as it shows it (scaled), the text what its
    // command template makes of two characters.
    ha.Publish(records["level"]["command_topic"].get<std::string>(), "19.5");
    ha.Publish(records["code"]["command_topic"].get<std::string>(), "\"AB\"");  // {{ "AB" | to_json }}
    ASSERT_TRUE(ha.WaitFor("t/press/code/result", any, kWaitMs));
    ASSERT_TRUE(ha.WaitFor("t/press/level/result", any, kWaitMs));
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 195);
    EXPECT_EQ(sim_->ReadBlockWord(1, 4), 0x4142);
    EXPECT_EQ(ha.On("t/press/code/result").back().payload.find("\"ok\":true") != std::string::npos, true)
        << ha.On("t/press/code/result").back().payload;
}

}  // namespace
}  // namespace gatewaytest
