// The driver's serial services on the POSIX layer and real pseudo-terminals.
#include <thread>

#include "entry/lifecycle.h"
#include "handle_field.h"
#include "pty_fixture.h"
#include "serial/port_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace oxak7;

constexpr LineSettings kLine{9600, 8, 0, 0};

class PosixServicesTest : public PtyTest {
  protected:
    HANDLE OpenPort(std::int32_t expected = 0, LineSettings line = kLine) {
        HANDLE handle = nullptr;
        EXPECT_EQ(PortOpen(slavePath.c_str(), line, kStationOptionFlags, &handle), expected);
        if (expected == 0) opened.push_back(handle);
        return handle;
    }
};

TEST_F(PosixServicesTest, OpenConfiguresTheLineAndCloseReleasesIt) {
    HANDLE handle = OpenPort();
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(handle, &timeouts));
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(static_cast<unsigned char>(dcb.ErrorChar), 0xFC);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(PortClose(handle), 0);
    Forget(handle);
    OpenPort();
}

// A pseudo-terminal keeps no parity: configuring it again with a parity
// must not be taken for a refusal (it was, after the first opening).
TEST_F(PosixServicesTest, APortWithParityOpensAgainAndAgain) {
    for (std::uint16_t parity : {2, 1, 2, 0, 2}) {
        const LineSettings line{9600, 8, 0, parity};
        HANDLE handle = OpenPort(0, line);
        EXPECT_EQ(PortClose(handle), 0) << "parity " << parity;
        Forget(handle);
    }
}

TEST_F(PosixServicesTest, SecondOpenOfAnOpenPortFailsWithOne) {
    OpenPort();
    OpenPort(1);
}

TEST_F(PosixServicesTest, RefusedLineSettingsGiveFiveAndClosePortAgain) {
    OpenPort(5, LineSettings{14400, 8, 0, 0});
    OpenPort(5, LineSettings{9600, 8, 1, 0});  // one and a half stop bits
    OpenPort();                                // nothing was left open
}

TEST_F(PosixServicesTest, NullDeviceOpensInUpperCaseOnlyAsOnWindows) {
    HANDLE handle = nullptr;
    ASSERT_EQ(PortOpen("NUL", kLine, kStationOptionFlags, &handle), 0);
    opened.push_back(handle);
    std::uint32_t written = 0;
    EXPECT_EQ(PortWrite(handle, "\x10\x02", 2, &written), 0);
    EXPECT_EQ(written, 2u);
    std::uint8_t byte;
    std::uint32_t received = 99;
    EXPECT_EQ(PortRead(handle, &byte, 1, &received), 7);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(PortFlushInput(handle), 0);
    // The lower-case name is the same device, but it is not taken as the
    // null device: its state cannot be read.
    HANDLE lower = nullptr;
    EXPECT_EQ(PortOpen("nul", kLine, kStationOptionFlags, &lower), 4);
    EXPECT_EQ(PortOpen("ttyOXAK7no", kLine, kStationOptionFlags, &lower), 1);
}

TEST_F(PosixServicesTest, ReadTimeOutIsHonouredToTheMillisecond) {
    HANDLE handle = OpenPort();
    ASSERT_EQ(PortSetTimeout(handle, 10), 100);
    std::uint8_t buffer[4];
    std::uint32_t received = 99;
    const auto start = Clock::now();
    EXPECT_EQ(PortRead(handle, buffer, 4, &received), 7);
    const double elapsed = MillisecondsSince(start);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(elapsed, 99.0);
    EXPECT_LT(elapsed, 200.0);  // less than a second time-out
}

TEST_F(PosixServicesTest, ReadCollectsBytesThatComeInPieces) {
    HANDLE handle = OpenPort();
    PortSetTimeout(handle, 10);
    SendFromFarSide({1, 2, 3});
    std::thread farSide([this] {
        usleep(60000);  // within the next read time-out
        SendFromFarSide({4, 5});
    });
    std::uint8_t buffer[5] = {};
    std::uint32_t received = 0;
    const std::int32_t result = PortRead(handle, buffer, 5, &received);
    farSide.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(PosixServicesTest, ReadFailsWithWhatCameWhenTheRestNeverComes) {
    HANDLE handle = OpenPort();
    PortSetTimeout(handle, 5);
    SendFromFarSide({1, 2, 3});
    std::uint8_t buffer[5] = {};
    std::uint32_t received = 0;
    EXPECT_EQ(PortRead(handle, buffer, 5, &received), 7);
    EXPECT_EQ(received, 3u);
}

TEST_F(PosixServicesTest, FlushDiscardsWaitingInputAndRestoresTheTimeOut) {
    HANDLE handle = OpenPort();
    ASSERT_EQ(PortSetTimeout(handle, 30), 100);
    SendFromFarSide(std::vector<std::uint8_t>(1500, 0x55));
    AwaitWaiting(1500);
    const auto start = Clock::now();
    EXPECT_EQ(PortFlushInput(handle), 0);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 49.0);   // the short last read waits 50 ms
    EXPECT_LT(elapsed, 300.0);  // less than the station's own time-out, which the drain must not use
    DWORD errors = 0;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(handle, &timeouts));
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 300u);
    // Fresh bytes after the flush arrive intact.
    SendFromFarSide({0x10, 0x06});
    std::uint8_t reply[2] = {};
    EXPECT_EQ(PortRead(handle, reply, 2, nullptr), 0);
    EXPECT_EQ(reply[1], 0x06);
}

TEST_F(PosixServicesTest, FlushWithNothingWaitingReturnsAtOnce) {
    HANDLE handle = OpenPort();
    const auto start = Clock::now();
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_LT(MillisecondsSince(start), 50.0);  // less than the drain's read, which it must not make
}

TEST_F(PosixServicesTest, WriteDeliversTheFrameAndBreakHoldsForItsDuration) {
    HANDLE handle = OpenPort();
    std::uint32_t written = 0;
    EXPECT_EQ(PortWrite(handle, "\x10\x02\x1A", 3, &written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ReceiveOnFarSide(3), (std::vector<std::uint8_t>{0x10, 0x02, 0x1A}));
    const auto start = Clock::now();
    EXPECT_EQ(PortBreak(60, handle), 0);
    EXPECT_GE(MillisecondsSince(start), 59.0);
}

// A close that the system reports as failed has let go of the descriptor
// all the same (Linux frees it whatever close() says), and the next open
// may get the same number. The station must not keep the handle for a
// retry: that retry would close another station's port.
TEST_F(PosixServicesTest, AFailedCloseLeavesNoHandleThatCouldCloseAnotherStationsPort) {
    int otherMaster = -1, otherSlave = -1;
    char otherPath[64] = {};
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, otherPath, nullptr, nullptr), 0);

    Workspace first{};
    first.portHandle = HandleToField(OpenPort());
    const std::uint32_t firstHandle = first.portHandle;
    Forget(FieldToHandle(firstHandle));
    // A handle is its descriptor plus one. Closed behind the layer's back,
    // the descriptor makes close() fail.
    ASSERT_EQ(close(static_cast<int>(firstHandle) - 1), 0);
    const OxaRequest closeFirst{&first, OXA_CLOSE_COM, 1, 0, nullptr};
    EXPECT_EQ(CloseCom(&closeFirst), OXA_DONE);
    EXPECT_EQ(first.portHandle, 0u);

    HANDLE other = Open(otherPath);
    ASSERT_EQ(HandleToField(other), firstHandle) << "the descriptor number came back";
    EXPECT_EQ(CloseCom(&closeFirst), OXA_DONE);  // a retry by the first station
    DCB dcb{};
    EXPECT_TRUE(GetCommState(other, &dcb)) << "the other station's port was closed";
    close(otherSlave);
    close(otherMaster);
}

}  // namespace
