// The gateway's Modbus TCP server with mbpoll (Debian's Modbus master) as
// the client on loopback, the PLC simulator on a pseudo-terminal behind
// the gateway: reads equal the simulator's image, writes land in it and
// read back, refusals carry their exception codes (a function not served
// too, its connection going on), and frames that break the protocol's
// rules close only their own connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"

namespace gatewaytest {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kWaitMs = 15000;

// DB10 words 0-99 read-only at 1000, DB1 words 30-39 writable at 2000, and
// gates: a KF (limits -1000 to 1000), a KG and a bit, writable, and a
// read-only bit.
std::string Config(int modbusPort, const std::string& modbusMore = "",
                   const std::string& mqtt = "[mqtt]\nenabled = false\n") {
    return "[gateway]\nname = \"gw\"\n" + mqtt + "[modbus]\nenabled = true\nport = " + std::to_string(modbusPort) +
           "\n" + modbusMore +
           "[groups]\nfast = 0.2\n"
           "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 300\nfail_rounds = 1\nreopen_min = 0.2\n"
           "reopen_max = 0.5\n"
           "[[station.gate]]\nname = \"setpoint\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\nwritable = true\n"
           "min = -1000\nmax = 1000\n"
           "[[station.gate]]\nname = \"flow\"\naddress = \"DB1.DW10\"\nformat = \"KG\"\nwritable = true\n"
           "[[station.gate]]\nname = \"motor\"\naddress = \"DB1.D20.3\"\nwritable = true\n"
           "[[station.gate]]\nname = \"alarm\"\naddress = \"DB10.D4.0\"\n"
           "[[station.modbus]]\ndb = 10\nwords = \"0-99\"\nregister = 1000\n"
           "[[station.modbus]]\ndb = 1\nwords = \"30-39\"\nregister = 2000\nwritable = true\n"
           "[[station.modbus]]\ngate = \"setpoint\"\nregister = 0\n"
           "[[station.modbus]]\ngate = \"flow\"\nregister = 10\n"
           "[[station.modbus]]\ngate = \"motor\"\ncoil = 0\n"
           "[[station.modbus]]\ngate = \"alarm\"\ncoil = 1\n";
}

struct Polled {
    int exitCode = -1;
    std::string output;
    std::map<int, std::string> values;  // reference -> value as printed
};

class ModbusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(OXAK7_MBPOLL_PATH).empty()) GTEST_SKIP() << "SKIPPED: mbpoll is not installed";
        port_ = FreeLoopbackPort();
        sim_ = StartSimulator(folder_, "plc0");
    }

    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    // The gateway, once its server answers a read of the first mapped word.
    void Start(const std::string& modbusMore = "", const std::string& mqtt = "[mqtt]\nenabled = false\n") {
        StartOn(Config(port_, modbusMore, mqtt));
    }

    // The same on a configuration of its own, which maps register 1000.
    void StartOn(const std::string& config) {
        gateway_ = std::make_unique<Gateway>(folder_, config);
        const auto until = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
        while (SteadyClock::now() < until) {
            if (Poll({"-r", "1000"}).exitCode == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the server did not answer a read in time\n" << Log();
    }

    // mbpoll once against the gateway: protocol addresses (-0), unit 1.
    Polled Poll(std::vector<std::string> args) {
        std::vector<std::string> command = {
            OXAK7_MBPOLL_PATH, "-m", "tcp", "-p", std::to_string(port_), "-0", "-1", "-o", "2"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end() - static_cast<std::ptrdiff_t>(WriteValues(args)), "127.0.0.1");
        Child child(command, folder_.Path(), "mbpoll-" + std::to_string(++polls_) + ".log");
        Polled polled;
        polled.exitCode = child.Wait(10000);
        polled.output = child.Log();
        static const std::regex kValue(R"(\[(\d+)\]:\s+(\S+))");
        for (std::sregex_iterator it(polled.output.begin(), polled.output.end(), kValue), end; it != end; ++it)
            polled.values[std::stoi((*it)[1])] = (*it)[2];
        return polled;
    }

    // The values to write at the end of an mbpoll argument list (after "--").
    static std::size_t WriteValues(const std::vector<std::string>& args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--") return args.size() - i;
        }
        return 0;
    }

    std::string Log() { return gateway_ ? gateway_->Process().Log() : ""; }

    TempFolder folder_;
    int port_ = 0;
    int polls_ = 0;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    std::unique_ptr<Gateway> gateway_;
};

// A client socket on the server's port with a receive time-out.
class RawClient {
  public:
    RawClient(int port, int receiveTimeoutMs) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::vector<std::uint8_t>& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // What came, until the server closed (closed = true) or the time-out passed.
    std::vector<std::uint8_t> Receive(bool& closed) {
        std::vector<std::uint8_t> got;
        closed = false;
        std::uint8_t buffer[300];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                closed = true;
                return got;
            }
            if (n < 0) return got;
            got.insert(got.end(), buffer, buffer + n);
            if (got.size() >= 9) return got;  // an answer of ours is at least this long
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// Read 3 holding registers from 1000, unit 1, transaction 7.
const std::vector<std::uint8_t> kGoodRead = {0, 7, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 3};

TEST_F(ModbusTest, ReadsOfMappedRangesEqualTheSimulatorsImage) {
    Start();
    for (const char* table : {"4", "3"}) {
        const Polled polled = Poll({"-t", table, "-r", "1000", "-c", "100"});
        ASSERT_EQ(polled.exitCode, 0) << polled.output;
        ASSERT_EQ(polled.values.size(), 100U) << polled.output;
        for (int word = 0; word < 100; ++word) {
            const auto expected = sim_->ReadBlockWord(10, static_cast<std::uint32_t>(word));
            // mbpoll prints a register above 32767 as "65535 (-1)": the first number is the word.
            EXPECT_EQ(std::stoul(polled.values.at(1000 + word)), expected) << "table " << table << " word " << word;
        }
    }
    // The read-only bit DB10.D4.0 as discrete input and as coil.
    sim_->WriteBlockWord(10, 4, 0x0001);
    for (const char* table : {"1", "0"}) {
        const Polled polled = Poll({"-t", table, "-r", "1"});
        ASSERT_EQ(polled.exitCode, 0) << polled.output;
        EXPECT_EQ(polled.values.at(1), "1") << polled.output;
    }
}

TEST_F(ModbusTest, WritesLandInThePlcAndReadBack) {
    Start();
    // Several words of a writable range in one request (function 16).
    Polled written = Poll({"-r", "2003", "--", "11", "65534", "33"});
    ASSERT_EQ(written.exitCode, 0) << written.output << Log();
    EXPECT_EQ(sim_->ReadBlockWord(1, 33), 11);
    EXPECT_EQ(sim_->ReadBlockWord(1, 34), 0xFFFE);
    EXPECT_EQ(sim_->ReadBlockWord(1, 35), 33);
    Polled back = Poll({"-r", "2003", "-c", "3"});
    ASSERT_EQ(back.exitCode, 0) << back.output;
    EXPECT_EQ(back.values[2003], "11");
    EXPECT_EQ(back.values[2004], "65534");
    EXPECT_EQ(back.values[2005], "33");

    // A KF gate by one register (function 6), a KG gate as a float high
    // word first, a bit gate as a coil (function 5).
    // -250 as the register's 16 bits.
    ASSERT_EQ(Poll({"-r", "0", "--", "65286"}).exitCode, 0) << Log();
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-250));
    ASSERT_EQ(Poll({"-t", "4:float", "-B", "-r", "10", "--", "2.5"}).exitCode, 0) << Log();
    back = Poll({"-t", "4:float", "-B", "-r", "10"});
    EXPECT_EQ(back.values[10], "2.5") << back.output;
    EXPECT_NE(sim_->ReadBlockWord(1, 10) | sim_->ReadBlockWord(1, 11), 0);  // S5's own float, not IEEE
    ASSERT_EQ(Poll({"-t", "0", "-r", "0", "--", "1"}).exitCode, 0) << Log();
    EXPECT_EQ(sim_->ReadBlockWord(1, 20), 1U << 3);
    EXPECT_EQ(Poll({"-t", "0", "-r", "0"}).values[0], "1");
}

// The PLC takes DB1.DW30, then refuses DB1.DW31 (0x0100 + 31): the rest
// is not written, the answer is 0x04 and the log names the words written.
TEST_F(ModbusTest, AWriteThatStopsPartWaySaysWhichWordsWereWritten) {
    Start();
    sim_->SetFaults({oxak7::sim::ParseFaultRule("refuse-write:word=0x011F")}, 1);
    const Polled written = Poll({"-r", "2000", "--", "7", "8", "9"});
    EXPECT_NE(written.exitCode, 0);
    EXPECT_NE(written.output.find("Slave device or server failure"), std::string::npos) << written.output;
    EXPECT_EQ(sim_->ReadBlockWord(1, 30), 7);
    EXPECT_EQ(sim_->ReadBlockWord(1, 31), 0);
    EXPECT_EQ(sim_->ReadBlockWord(1, 32), 0);
    EXPECT_NE(Log().find("DB1.DW30 written, DB1.DW31-32 not"), std::string::npos) << Log();
    // What the PLC holds is what a read shows at once.
    Polled back = Poll({"-r", "2000", "-c", "3"});
    EXPECT_EQ(back.values[2000], "7") << back.output;
    EXPECT_EQ(back.values[2001], "0") << back.output;
}

TEST_F(ModbusTest, RefusalsAnswerWithTheirExceptionCodes) {
    Start();
    sim_->WriteBlockWord(1, 0, 5);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;  // libmodbus's text of the exception, as mbpoll prints it
    };
    const std::vector<Case> cases = {
        {"write to a read-only register", {"-r", "1000", "--", "1"}, "Illegal data address"},
        {"write to a read-only coil", {"-t", "0", "-r", "1", "--", "1"}, "Illegal data address"},
        {"read of an unmapped register", {"-r", "500"}, "Illegal data address"},
        {"read that runs past a range", {"-r", "1095", "-c", "10"}, "Illegal data address"},
        {"writable register as input register", {"-t", "3", "-r", "2000"}, "Illegal data address"},
        {"half of a KG gate", {"-r", "11", "--", "1"}, "Illegal data address"},
        {"value outside the gate's limits", {"-r", "0", "--", "5000"}, "Illegal data value"},
        {"unit of no station", {"-a", "9", "-r", "1000"}, "Gateway path unavailable"},
    };
    for (const auto& c : cases) {
        const Polled polled = Poll(c.args);
        EXPECT_NE(polled.exitCode, 0) << c.what;
        EXPECT_NE(polled.output.find(c.message), std::string::npos) << c.what << ": " << polled.output;
    }
    // Nothing of it reached the PLC.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 5);
    EXPECT_EQ(sim_->ReadBlockWord(10, 0), 0x1010);
}

TEST_F(ModbusTest, AStationWhosePlcIsGoneAnswersTargetFailed) {
    Start();
    sim_.reset();
    const auto until = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
    Polled polled;
    while (SteadyClock::now() < until) {
        polled = Poll({"-r", "1000", "-c", "10"});
        if (polled.exitCode != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(polled.output.find("Target device failed to respond"), std::string::npos) << polled.output << Log();
    // A write fails at the station's checks (the line is silent): 0x04 and a log line.
    const Polled write = Poll({"-r", "2000", "--", "1"});
    EXPECT_NE(write.exitCode, 0);
    EXPECT_NE(write.output.find("Slave device or server failure"), std::string::npos) << write.output;
    EXPECT_NE(Log().find("failed (answered 0x04)"), std::string::npos) << Log();
}

TEST_F(ModbusTest, MalformedAndTruncatedFramesCloseOnlyTheirConnection) {
    Start();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    };
    const std::vector<Case> cases = {
        {"protocol identifier not 0", {0, 1, 0, 9, 0, 6, 1, 3, 0x03, 0xE8, 0, 1}},
        {"length field too long", {0, 1, 0, 0, 0, 9, 1, 3, 0x03, 0xE8, 0, 1}},
        {"write whose byte count is not its data", {0, 1, 0, 0, 0, 9, 1, 16, 0x07, 0xD0, 0, 1, 4, 0, 1}},
        {"truncated request", {0, 1, 0, 0, 0, 6, 1, 3, 0x03}},
        {"header only", {0, 1, 0, 0, 0, 6, 1}},
        {"length field of 0", {0, 1, 0, 0, 0, 0, 1, 3}},
    };
    for (const auto& c : cases) {
        RawClient client(port_, 5000);
        ASSERT_TRUE(client.Connected());
        const auto sent = SteadyClock::now();
        client.Send(c.frame);
        bool closed = false;
        const auto answer = client.Receive(closed);
        EXPECT_TRUE(closed) << c.what << ": " << answer.size() << " bytes came back";
        EXPECT_TRUE(answer.empty()) << c.what;
        EXPECT_LT(SteadyClock::now() - sent, std::chrono::seconds(4)) << c.what;
    }
    // The server goes on serving, on a new connection and on one that was open all along.
    RawClient good(port_, 5000);
    good.Send(kGoodRead);
    bool closed = false;
    const auto answer = good.Receive(closed);
    ASSERT_EQ(answer.size(), 15U);
    EXPECT_EQ(answer[1], 7);     // transaction
    EXPECT_EQ(answer[7], 3);     // function
    EXPECT_EQ(answer[8], 6);     // bytes
    EXPECT_EQ(answer[9], 0x10);  // DB10.DW0 = 0x1010
    EXPECT_EQ(Poll({"-r", "1000"}).exitCode, 0);
}

// Functions the server does not serve, with data behind them, are answered
// 0x01 on a connection that goes on serving.
TEST_F(ModbusTest, AFunctionNotServedIsAnsweredAndTheConnectionGoesOn) {
    Start();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    };
    const std::vector<Case> cases = {
        {"diagnostics, return query data", {0, 5, 0, 0, 0, 6, 1, 8, 0, 0, 0x12, 0x34}},
        {"read device identification", {0, 6, 0, 0, 0, 5, 1, 0x2B, 0x0E, 1, 0}},
    };
    RawClient client(port_, 5000);
    ASSERT_TRUE(client.Connected());
    bool closed = false;
    for (const auto& c : cases) {
        client.Send(c.frame);
        const auto answer = client.Receive(closed);
        ASSERT_FALSE(closed) << c.what << "\n" << Log();
        ASSERT_EQ(answer.size(), 9U) << c.what;
        EXPECT_EQ(answer[1], c.frame[1]) << c.what;  // transaction
        EXPECT_EQ(answer[5], 3) << c.what;           // length: unit, function, code
        EXPECT_EQ(answer[7], c.frame[7] | 0x80) << c.what;
        EXPECT_EQ(answer[8], 0x01) << c.what;  // illegal function
    }
    client.Send(kGoodRead);
    const auto answer = client.Receive(closed);
    ASSERT_EQ(answer.size(), 15U) << Log();
    EXPECT_EQ(answer[7], 3);
    EXPECT_EQ(answer[9], 0x10);  // DB10.DW0 = 0x1010
}

TEST_F(ModbusTest, ConnectionsBeyondTheLimitAndIdleOnesAreClosed) {
    Start("max_connections = 2\nidle_timeout = 4\n");
    // Two clients served fill the limit. Start's own client may count until
    // the server has seen it close: until then the second is closed at once.
    std::unique_ptr<RawClient> first;
    std::unique_ptr<RawClient> second;
    bool closed = false;
    const auto served = [&closed](RawClient& client) {
        client.Send(kGoodRead);
        return client.Receive(closed).size() == 15U;
    };
    const auto filled = SteadyClock::now() + std::chrono::seconds(5);
    bool both = false;
    while (!both && SteadyClock::now() < filled) {
        first = std::make_unique<RawClient>(port_, 5000);
        second = std::make_unique<RawClient>(port_, 10000);
        both = served(*first) && served(*second);
        if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(both) << Log();
    const auto secondLastAnswered = SteadyClock::now();

    RawClient third(port_, 5000);
    third.Send(kGoodRead);
    EXPECT_TRUE(third.Receive(closed).empty());
    EXPECT_TRUE(closed);
    const Polled refused = Poll({"-r", "1000"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;

    // One closes: the server serves a new client, once it has seen the close.
    first.reset();
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    Polled polled;
    while (SteadyClock::now() < until && (polled = Poll({"-r", "1000"})).exitCode != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(polled.exitCode, 0) << polled.output;

    // The one left open and silent is closed after the idle time-out, not before.
    EXPECT_TRUE(second->Receive(closed).empty());
    EXPECT_TRUE(closed);
    const auto idle = SteadyClock::now() - secondLastAnswered;
    EXPECT_GE(idle, std::chrono::milliseconds(3900));
    EXPECT_LT(idle, std::chrono::milliseconds(8000));
    EXPECT_NE(Log().find("connection from 127.0.0.1"), std::string::npos) << Log();
}

// The server's counters reach the gateway's metrics as the part "modbus".
TEST_F(ModbusTest, CountersReachTheMetrics) {
    const int brokerPort = FreeLoopbackPort();
    Broker broker(folder_, brokerPort);
    Client client(brokerPort, "metrics");
    ASSERT_TRUE(client.Subscribe("t/_gateway/gw/metrics"));
    Start("", "[mqtt]\nport = " + std::to_string(brokerPort) + "\nprefix = \"t\"\nmetrics_interval = 1\n");
    ASSERT_EQ(Poll({"-r", "1000", "-c", "5"}).exitCode, 0);
    EXPECT_NE(Poll({"-r", "500"}).exitCode, 0);
    const auto metrics = client.WaitFor(
        "t/_gateway/gw/metrics",
        [](const Received& m) {
            const auto parts = nlohmann::json::parse(m.payload, nullptr, false).value("parts", nlohmann::json());
            return parts.contains("modbus") && parts["modbus"].value("exception_illegal_address", 0.0) >= 1 &&
                   parts["modbus"].value("fc3", 0.0) >= 3;
        },
        kWaitMs);
    ASSERT_TRUE(metrics) << Log();
    const auto modbus = nlohmann::json::parse(metrics->payload)["parts"]["modbus"];
    EXPECT_EQ(modbus.value("condition", ""), "ok");
    EXPECT_GE(modbus.value("connections_accepted", 0.0), 3);
    EXPECT_EQ(modbus.value("connections_refused", -1.0), 0);
    EXPECT_EQ(modbus.value("malformed", -1.0), 0);

    // Clients until one is refused (the default limit, 16): the part says it is full.
    std::vector<std::unique_ptr<RawClient>> clients;
    bool refused = false;
    while (!refused && clients.size() < 20) {
        clients.push_back(std::make_unique<RawClient>(port_, 5000));
        clients.back()->Send(kGoodRead);
        bool closed = false;
        refused = clients.back()->Receive(closed).empty() && closed;
    }
    ASSERT_TRUE(refused);
    const auto full = client.WaitFor(
        "t/_gateway/gw/metrics",
        [](const Received& m) {
            const auto parts = nlohmann::json::parse(m.payload, nullptr, false).value("parts", nlohmann::json());
            return parts.contains("modbus") && parts["modbus"].value("condition", "") == "full" &&
                   parts["modbus"].value("connections_refused", 0.0) >= 1;
        },
        kWaitMs);
    ASSERT_TRUE(full) << Log();
    const auto modbusFull = nlohmann::json::parse(full->payload)["parts"]["modbus"];
    EXPECT_EQ(modbusFull.value("connections", 0.0), 16);
    EXPECT_NE(modbusFull.value("problem", "").find("more are refused"), std::string::npos);
}

// A write brings every view of its words up to date at once, not at the
// next round (here ten minutes away): the gates wholly on the words written,
// the bit gates of a written word and the word ranges over any of them,
// whichever of them the write came through.
TEST_F(ModbusTest, AWriteShowsAtOnceInEveryViewOfItsWords) {
    const std::string config =
        "[gateway]\nname = \"gw\"\n[mqtt]\nenabled = false\n[modbus]\nenabled = true\nport = " + std::to_string(port_) +
        "\n[groups]\nslow = 600\n"
        "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 300\n"
        "[[station.gate]]\nname = \"level\"\naddress = \"DB1.DW30\"\nformat = \"KF\"\nwritable = true\n"
        "[[station.gate]]\nname = \"flag\"\naddress = \"DB1.D31.2\"\nwritable = true\n"
        "[[station.gate]]\nname = \"flow\"\naddress = \"DB1.DW32\"\nformat = \"KG\"\n"
        "writable = true\n"
        "[[station.modbus]]\ndb = 1\nwords = \"30-39\"\nregister = 1000\nwritable = true\n"
        "[[station.modbus]]\ngate = \"level\"\nregister = 0\n"
        "[[station.modbus]]\ngate = \"flag\"\ncoil = 0\n"
        "[[station.modbus]]\ngate = \"flow\"\nregister = 10\n";
    StartOn(config);
    ASSERT_EQ(Poll({"-r", "0"}).values[0], "0") << Log();

    struct Case {
        const char* what;
        std::vector<std::string> write;
        std::vector<std::string> read;
        int reference;
        const char* shows;
    };
    const Case cases[] = {
        {"a range's word in the gate on it", {"-r", "1000", "--", "1234"}, {"-r", "0"}, 0, "1234"},
        {"the gate's word in the range", {"-r", "0", "--", "77"}, {"-r", "1000"}, 1000, "77"},
        {"a bit gate in its word's range", {"-t", "0", "-r", "0", "--", "1"}, {"-r", "1001"}, 1001, "4"},
        {"a range's word in the bit gate on it", {"-r", "1001", "--", "0"}, {"-t", "0", "-r", "0"}, 0, "0"},
        {"a two-word gate in the range",
         {"-t", "4:float", "-B", "-r", "10", "--", "2.5"},
         {"-r", "1002"},
         1002,
         nullptr},
        {"the gate back to 0",
         {"-t", "4:float", "-B", "-r", "10", "--", "0"},
         {"-t", "4:float", "-B", "-r", "10"},
         10,
         "0"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Poll(c.write).exitCode, 0) << c.what << "\n" << Log();
        const Polled read = Poll(c.read);
        const std::string shown = read.values.count(c.reference) ? read.values.at(c.reference) : "";
        // Where no figure is given, the view shows what the PLC holds.
        const std::string expected = c.shows != nullptr ? c.shows : std::to_string(sim_->ReadBlockWord(1, 32));
        EXPECT_EQ(shown, expected) << c.what << "\n" << read.output;
    }
    // The words of 2.5 written through the range: the two-word gate shows it.
    ASSERT_EQ(Poll({"-t", "4:float", "-B", "-r", "10", "--", "2.5"}).exitCode, 0) << Log();
    const std::string high = std::to_string(sim_->ReadBlockWord(1, 32));
    const std::string low = std::to_string(sim_->ReadBlockWord(1, 33));
    ASSERT_EQ(Poll({"-t", "4:float", "-B", "-r", "10", "--", "0"}).exitCode, 0) << Log();
    ASSERT_EQ(Poll({"-r", "1002", "--", high, low}).exitCode, 0) << Log();
    EXPECT_EQ(Poll({"-t", "4:float", "-B", "-r", "10"}).values[10], "2.5") << Log();
}

}  // namespace
}  // namespace gatewaytest
