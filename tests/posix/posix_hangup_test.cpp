// A device that goes away under an open port: a pseudo-terminal whose far
// side has closed stands for an unplugged adapter or a stopped simulator.
// Every request fails at once instead of waiting out its time-out, and the
// services fail as they always have.
#include <array>

#include "base/workspace.h"
#include "handle_field.h"
#include "log_capture.h"
#include "pty_fixture.h"
#include "serial/port_services.h"
#include "service/read_service.h"
#include "service/write_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kLongTimeout = 300;  // 3 s, in units of 10 ms
constexpr double kLongTimeoutMs = kLongTimeout * 10.0;
constexpr double kBreakMs = 550.0;

class HangUpTest : public PtyTest {
  protected:
    void SetUp() override {
        PtyTest::SetUp();
        ASSERT_EQ(oxak7::PortOpen(slavePath.c_str(), {9600, 8, 0, 2}, oxak7::kStationOptionFlags, &port), 0);
        opened.push_back(port);
        oxak7::PortSetTimeout(port, kLongTimeout);
    }
    void HangUp() {
        close(master);
        master = -1;
    }
    HANDLE port = nullptr;
};

TEST_F(HangUpTest, AReadFailsAtOnceInsteadOfWaitingItsTimeOut) {
    SendFromFarSide({0x10});
    AwaitWaiting(1);
    HangUp();
    std::uint8_t reply[3] = {};
    std::uint32_t received = 99;
    const auto start = Clock::now();
    EXPECT_EQ(oxak7::PortRead(port, reply, 3, &received), 7);
    EXPECT_LT(MillisecondsSince(start), kLongTimeoutMs / 3);
    EXPECT_LE(received, 1u) << "what came before the hang-up may still be read";
}

TEST_F(HangUpTest, WritesFlushesAndBreaksFailOrEndAtOnce) {
    HangUp();
    const auto start = Clock::now();
    std::uint32_t written = 0;
    EXPECT_EQ(oxak7::PortWrite(port, "\x02", 1, &written), 7);
    oxak7::PortFlushInput(port);
    EXPECT_EQ(oxak7::PortBreak(0, port), 0);
    EXPECT_LT(MillisecondsSince(start), kLongTimeoutMs / 3);
    EXPECT_EQ(oxak7::PortClose(port), 0);
    Forget(port);
}

// The read and write services over the hung-up port: all five attempts
// fail at their first frame, the breaks are still held, and the command
// reports failure as usual, long before five time-outs could pass.
class HungUpServiceTest : public HangUpTest {
  protected:
    void SetUp() override {
        HangUpTest::SetUp();
        testlog::Clear();
        workspace.readTimeout = kLongTimeout;
        workspace.portHandle = HandleToField(port);
        values.fill(0xAAAA);
        transfer.dbNumber = 10;
        transfer.bitNumber = -1;
        transfer.values = values.data();
        request.workspace = &workspace;
        request.params = &transfer;
        HangUp();
    }
    static std::vector<std::string> Log() {
        std::vector<std::string> lines;
        for (const testlog::Line& line : testlog::Lines()) lines.push_back(line.text);
        return lines;
    }
    static std::vector<std::string> FirstSendFailed(const char* transaction) {
        std::vector<std::string> lines;
        for (int r = 1; r <= 5; ++r)
            lines.push_back(std::string("OXAK7> ") + transaction + "() Send() error #1 (r=" + std::to_string(r) + ")");
        return lines;
    }

    oxak7::Workspace workspace{};
    std::array<std::uint16_t, 4> values{};
    GateTransfer transfer{};
    OxaRequest request{};
};

TEST_F(HungUpServiceTest, ASingleReadFailsAfterItsFiveAttemptsAndOneBreak) {
    const auto start = Clock::now();
    EXPECT_EQ(oxak7::SingleRead(&request), 2);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, kBreakMs - 1);
    EXPECT_LT(elapsed, kBreakMs + kLongTimeoutMs) << "not even one time-out may pass";
    std::vector<std::string> expected = FirstSendFailed("ReadDBAddr");
    expected.push_back("OXAK7> DoRead(), # of retries : 4");
    expected.push_back("OXAK7> Single Read() , ret val is 2");
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(values[1], 0xAAAA);
}

TEST_F(HungUpServiceTest, AWriteFailsAfterItsFiveAttemptsAndTwoBreaks) {
    values[1] = 0x1234;
    const auto start = Clock::now();
    EXPECT_EQ(oxak7::SingleWrite(&request), 2);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 2 * kBreakMs - 1);
    EXPECT_LT(elapsed, 2 * kBreakMs + kLongTimeoutMs);
    std::vector<std::string> expected = FirstSendFailed("ReadDBAddr");
    expected.push_back("OXAK7> Single Write() , ret val is 2");
    EXPECT_EQ(Log(), expected);
}

}  // namespace
