// What a real serial driver (a USB adapter's) answers differently from a
// pseudo-terminal, through the POSIX layer's table of device requests:
// low latency asked for at opening, line settings read back, writes that
// wait for the bytes to leave the line.
#include <cerrno>
#include <cstring>
#include <linux/serial.h>

#include "platform/posix/posix_device_calls.h"
#include "pty_fixture.h"
#include "serial/port_services.h"

namespace {

using oxak7::posix::Device;
using oxak7::posix::DeviceCalls;
using oxak7::posix::SystemDeviceCalls;

// Puts the system's requests back after every test.
class AdapterTest : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        Device() = SystemDeviceCalls();
    }
    void TearDown() override {
        Device() = SystemDeviceCalls();
        PtyTest::TearDown();
    }
    // The port as the driver's serial services open it: 9600 8N1, DTR, RTS.
    HANDLE OpenStationPort(std::int32_t expected = 0, LineSettings line = {9600, 8, 0, 0}) {
        HANDLE handle = nullptr;
        EXPECT_EQ(oxak7::PortOpen(slavePath.c_str(), line, oxak7::kStationOptionFlags, &handle), expected);
        if (expected == 0) opened.push_back(handle);
        return handle;
    }
    void ExpectTheLineWorks(HANDLE handle) {
        std::uint32_t written = 0;
        EXPECT_EQ(oxak7::PortWrite(handle, "\x02", 1, &written), 0);
        EXPECT_EQ(ReceiveOnFarSide(1), (std::vector<std::uint8_t>{0x02}));
        SendFromFarSide({0x10, 0x06});
        std::uint8_t reply[2] = {};
        EXPECT_EQ(oxak7::PortRead(handle, reply, 2, nullptr), 0);
        EXPECT_EQ(reply[1], 0x06);
    }
};

// ---- low latency

// The serial settings of an adapter's driver as TIOCGSERIAL and TIOCSSERIAL
// see them.
struct SerialDriver {
    int getError = 0;  // errno of TIOCGSERIAL; 0: it answers
    int setError = 0;  // errno of TIOCSSERIAL; 0: it takes the settings
    bool setHasEffect = true;
    serial_struct held{};
    int gets = 0;
    int sets = 0;
    serial_struct lastSet{};
};

SerialDriver gSerial;

int FakeGetSerial(int, serial_struct* info) {
    ++gSerial.gets;
    if (gSerial.getError != 0) {
        errno = gSerial.getError;
        return -1;
    }
    *info = gSerial.held;
    return 0;
}

int FakeSetSerial(int, const serial_struct* info) {
    ++gSerial.sets;
    gSerial.lastSet = *info;
    if (gSerial.setError != 0) {
        errno = gSerial.setError;
        return -1;
    }
    if (gSerial.setHasEffect) gSerial.held = *info;
    return 0;
}

class LowLatencyTest : public AdapterTest {
protected:
    void SetUp() override {
        AdapterTest::SetUp();
        gSerial = SerialDriver{};
        gSerial.held.type = PORT_16550A;
        gSerial.held.flags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;
        gSerial.held.baud_base = 3000000;
        gSerial.held.close_delay = 50;
        gSerial.held.closing_wait = 3000;
        Device().getSerialInfo = FakeGetSerial;
        Device().setSerialInfo = FakeSetSerial;
    }
};

TEST_F(LowLatencyTest, TheOpenAsksOnceForLowLatencyAndKeepsTheOtherSettings) {
    const serial_struct before = gSerial.held;
    OpenStationPort();
    EXPECT_EQ(gSerial.gets, 1);
    ASSERT_EQ(gSerial.sets, 1);
    EXPECT_EQ(gSerial.lastSet.flags, before.flags | ASYNC_LOW_LATENCY);
    serial_struct unchangedApartFromFlags = gSerial.lastSet;
    unchangedApartFromFlags.flags = before.flags;
    EXPECT_EQ(std::memcmp(&unchangedApartFromFlags, &before, sizeof before), 0)
        << "the driver refuses a user who changes anything but the flags users may set";
}

TEST_F(LowLatencyTest, AnAdapterAlreadyAtLowLatencyIsLeftAlone) {
    gSerial.held.flags |= ASYNC_LOW_LATENCY;
    OpenStationPort();
    EXPECT_EQ(gSerial.gets, 1);
    EXPECT_EQ(gSerial.sets, 0);
}

TEST_F(LowLatencyTest, TheNullDeviceIsNotAsked) {
    HANDLE handle = nullptr;
    ASSERT_EQ(oxak7::PortOpen("NUL", {9600, 8, 0, 0}, oxak7::kStationOptionFlags, &handle), 0);
    opened.push_back(handle);
    EXPECT_EQ(gSerial.gets, 0);
}

struct Refusal {
    const char* name;
    int getError;
    int setError;
    bool setHasEffect;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class LowLatencyRefused : public LowLatencyTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LowLatencyRefused, NeverFailsTheOpen) {
    gSerial.getError = GetParam().getError;
    gSerial.setError = GetParam().setError;
    gSerial.setHasEffect = GetParam().setHasEffect;
    HANDLE handle = OpenStationPort();
    EXPECT_EQ(gSerial.gets, 1);
    EXPECT_EQ(gSerial.sets, GetParam().getError == 0 ? 1 : 0);
    ExpectTheLineWorks(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyRefused,
    ::testing::Values(Refusal{"NoSerialSettings", ENOTTY, 0, true}, Refusal{"GetInvalid", EINVAL, 0, true},
                      Refusal{"SetInvalid", 0, EINVAL, true}, Refusal{"SetNotPermitted", 0, EPERM, true},
                      Refusal{"SetNoSuchRequest", 0, ENOTTY, true}, Refusal{"SetWithoutEffect", 0, 0, false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

int gSystemGets = 0;
int gSystemGetErrno = 0;

int CountingSystemGetSerial(int fd, serial_struct* info) {
    ++gSystemGets;
    const int result = SystemDeviceCalls().getSerialInfo(fd, info);
    gSystemGetErrno = result == 0 ? 0 : errno;
    return result;
}

TEST_F(AdapterTest, APseudoTerminalHasNoSerialSettingsAndStillOpens) {
    gSystemGets = 0;
    Device().getSerialInfo = CountingSystemGetSerial;
    HANDLE handle = OpenStationPort();
    EXPECT_EQ(gSystemGets, 1);
    EXPECT_EQ(gSystemGetErrno, ENOTTY);
    ExpectTheLineWorks(handle);
}

}  // namespace
