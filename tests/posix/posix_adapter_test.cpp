// What a real serial driver (a USB adapter's) answers differently from a
// pseudo-terminal, through the POSIX layer's table of device requests:
// low latency asked for at opening, line settings read back, writes that
// wait for the bytes to leave the line.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/posix_comm_state.h"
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

// ---- writes wait for the bytes to leave, but not for ever

// An output queue as TIOCOUTQ reports it: it loses `perLook` bytes at every
// look, down to `stuckAt` (flow control holding the line, a stuck adapter).
struct OutputQueue {
    int bytes = 0;
    int perLook = 0;
    int stuckAt = 0;
    int looks = 0;
    int drains = 0;
    int queuedAtDrain = -1;
    int discards = 0;
};

OutputQueue gQueue;

int FakeOutputQueue(int, int* bytes) {
    ++gQueue.looks;
    *bytes = gQueue.bytes;
    gQueue.bytes = std::max(gQueue.stuckAt, gQueue.bytes - gQueue.perLook);
    return 0;
}

int FakeDrain(int) {
    ++gQueue.drains;
    gQueue.queuedAtDrain = gQueue.bytes;
    return 0;
}

int FakeDiscardOutput(int) {
    ++gQueue.discards;
    gQueue.bytes = 0;
    gQueue.stuckAt = 0;
    return 0;
}

class DrainTest : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        gQueue = OutputQueue{};
        Device().outputQueue = FakeOutputQueue;
        Device().drain = FakeDrain;
        Device().discardOutput = FakeDiscardOutput;
    }
    // Writes count bytes through the serial services; the queue then holds
    // them as the test set it up.
    std::int32_t WriteFrame(HANDLE handle, std::uint32_t count, std::uint32_t* written, double* elapsedMs) {
        const std::vector<std::uint8_t> frame(count, 0x55);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = oxak7::PortWrite(handle, frame.data(), count, written);
        *elapsedMs = MillisecondsSince(start);
        return result;
    }
};

TEST_F(DrainTest, TheTransmitterIsDrainedOnlyOnceTheQueueIsEmpty) {
    HANDLE handle = OpenStationPort();
    gQueue.bytes = 3;
    gQueue.perLook = 1;
    std::uint32_t written = 0;
    double elapsed = 0;
    EXPECT_EQ(WriteFrame(handle, 3, &written, &elapsed), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(gQueue.looks, 4);
    EXPECT_EQ(gQueue.drains, 1);
    EXPECT_EQ(gQueue.queuedAtDrain, 0);
    EXPECT_EQ(gQueue.discards, 0);
}

TEST_F(DrainTest, AStuckQueueEndsTheWriteAtTheWriteTimeOutWithTheBytesThatLeft) {
    HANDLE handle = OpenStationPort();
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(handle, &timeouts));
    timeouts.WriteTotalTimeoutConstant = 100;
    ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
    // Three bytes leave at once, two never do: how often the write looks
    // within the time-out (fewer times on a busy machine) changes nothing.
    gQueue.bytes = 5;
    gQueue.perLook = 3;
    gQueue.stuckAt = 2;
    std::uint32_t written = 0;
    double elapsed = 0;
    EXPECT_EQ(WriteFrame(handle, 5, &written, &elapsed), 2) << "a short write, as on Windows";
    EXPECT_EQ(written, 3u);
    EXPECT_GE(elapsed, 99.0);
    // Without a write time-out the write would wait the bytes' line time and a second.
    EXPECT_LT(elapsed, 1000.0);
    EXPECT_EQ(gQueue.drains, 0) << "tcdrain would wait for ever";
    EXPECT_EQ(gQueue.discards, 1) << "the rest must not go out later";
    EXPECT_GE(gQueue.looks, 2) << "it looked again after the bytes stopped leaving";
    EXPECT_LT(gQueue.looks, 1100) << "no busy loop";
}

struct LineBound {
    const char* name;
    LineSettings line;
    std::uint32_t bytes;
    double boundMs;  // the bytes' time on the line plus one second
};

void PrintTo(const LineBound& bound, std::ostream* out) { *out << bound.name; }

// A pseudo-terminal keeps no parity and no character size, so the framing
// that the bound counts is checked on its own.
struct Framing {
    speed_t speed;
    tcflag_t cflag;
    double rate;  // 0: a rate the layer does not know
    int bitsPerByte;
};

class LineTime : public ::testing::TestWithParam<Framing> {};

TEST_P(LineTime, CountsStartDataParityAndStopBits) {
    termios tio{};
    tio.c_cflag = GetParam().cflag;
    cfsetospeed(&tio, GetParam().speed);
    for (std::uint32_t bytes : {1u, 200u}) {
        const double expected = GetParam().rate == 0 ? 0 : bytes * GetParam().bitsPerByte * 1e9 / GetParam().rate;
        EXPECT_NEAR(static_cast<double>(oxak7::posix::LineNanoseconds(tio, bytes)), expected, 1.0) << bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LineTime,
                         ::testing::Values(Framing{B9600, CS8, 9600, 10},
                                           Framing{B1200, CS7 | PARENB | CSTOPB, 1200, 11},
                                           Framing{B19200, CS8 | PARENB | PARODD, 19200, 11},
                                           Framing{B115200, CS5 | CSTOPB, 115200, 8}, Framing{B0, CS8, 0, 0}));

class DrainBound : public DrainTest, public ::testing::WithParamInterface<LineBound> {};

TEST_P(DrainBound, WithoutAWriteTimeOutIsTheLineTimePlusOneSecond) {
    HANDLE handle = OpenStationPort(0, GetParam().line);
    gQueue.bytes = static_cast<int>(GetParam().bytes);
    gQueue.stuckAt = gQueue.bytes;
    std::uint32_t written = 99;
    double elapsed = 0;
    EXPECT_EQ(WriteFrame(handle, GetParam().bytes, &written, &elapsed), 2);
    EXPECT_EQ(written, 0u);
    EXPECT_GE(elapsed, GetParam().boundMs - 1);
    EXPECT_LT(elapsed, GetParam().boundMs + 600);
    EXPECT_EQ(gQueue.drains, 0);
    EXPECT_EQ(gQueue.discards, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DrainBound,
    ::testing::Values(LineBound{"Frame9600_8N1", {9600, 8, 0, 0}, 10, 1000 + 10 * 10 * 1000.0 / 9600},
                      LineBound{"Block1200_8N2", {1200, 8, 2, 0}, 60, 1000 + 60 * 11 * 1000.0 / 1200}),
    [](const ::testing::TestParamInfo<LineBound>& info) { return std::string(info.param.name); });

// ---- line settings read back

// A serial driver that drops what it cannot do and reports success, as
// USB adapters' drivers do; it starts from the pseudo-terminal's settings.
struct DroppingDriver {
    termios held{};
    void (*drop)(termios&) = nullptr;
    bool pseudoTerminal = false;
};

DroppingDriver gDriver;

int FakeGetAttributes(int, termios* tio) {
    *tio = gDriver.held;
    return 0;
}

int FakeSetAttributes(int, const termios* tio) {
    gDriver.held = *tio;
    if (gDriver.drop != nullptr) gDriver.drop(gDriver.held);
    return 0;
}

bool FakeIsPseudoTerminal(int) { return gDriver.pseudoTerminal; }

void DropsMarkAndSpace(termios& tio) { tio.c_cflag &= ~CMSPAR; }
void DropsFiveBits(termios& tio) {
    if ((tio.c_cflag & CSIZE) == CS5) tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
}
void DropsOddRates(termios& tio) {
    if (cfgetospeed(&tio) == B1800) {
        cfsetospeed(&tio, B2400);
        cfsetispeed(&tio, B2400);
    }
}
void DropsTwoStopBits(termios& tio) { tio.c_cflag &= ~CSTOPB; }
void DropsParity(termios& tio) { tio.c_cflag &= ~(PARENB | PARODD); }

struct DroppedSetting {
    const char* name;
    LineSettings line;  // baud, data bits, stop-bits code, parity code
    void (*drop)(termios&);
    std::int32_t onAdapter;  // PortOpen's result on a real serial driver
    std::int32_t onPseudoTerminal;
};

void PrintTo(const DroppedSetting& setting, std::ostream* out) { *out << setting.name; }

class ReadBack : public AdapterTest, public ::testing::WithParamInterface<DroppedSetting> {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        gDriver = DroppingDriver{};
        ASSERT_EQ(tcgetattr(slave, &gDriver.held), 0);
        Device().getAttributes = FakeGetAttributes;
        Device().setAttributes = FakeSetAttributes;
        Device().isPseudoTerminal = FakeIsPseudoTerminal;
    }
};

TEST_P(ReadBack, ASettingTheDeviceDroppedFailsTheOpenExceptFramingOnAPseudoTerminal) {
    const DroppedSetting& c = GetParam();
    for (bool pseudoTerminal : {false, true}) {
        gDriver.pseudoTerminal = pseudoTerminal;
        gDriver.drop = nullptr;
        ASSERT_EQ(tcgetattr(slave, &gDriver.held), 0);
        const termios before = gDriver.held;
        gDriver.drop = c.drop;
        HANDLE handle = nullptr;
        const std::int32_t expected = pseudoTerminal ? c.onPseudoTerminal : c.onAdapter;
        EXPECT_EQ(oxak7::PortOpen(slavePath.c_str(), c.line, oxak7::kStationOptionFlags, &handle), expected)
            << (pseudoTerminal ? "pseudo-terminal" : "adapter");
        if (expected == 0) {
            EXPECT_EQ(oxak7::PortClose(handle), 0);
        } else {
            EXPECT_EQ(gDriver.held.c_cflag, before.c_cflag) << "the previous settings are put back";
            EXPECT_EQ(cfgetospeed(&gDriver.held), cfgetospeed(&before));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadBack,
                         ::testing::Values(DroppedSetting{"AllKept", {9600, 8, 0, 2}, nullptr, 0, 0},
                                           DroppedSetting{"MarkParity", {9600, 8, 0, 3}, DropsMarkAndSpace, 5, 0},
                                           DroppedSetting{"SpaceParity", {9600, 8, 0, 4}, DropsMarkAndSpace, 5, 0},
                                           DroppedSetting{"EvenParity", {9600, 8, 0, 2}, DropsParity, 5, 0},
                                           DroppedSetting{"FiveDataBits", {9600, 5, 0, 0}, DropsFiveBits, 5, 0},
                                           DroppedSetting{"OddRate", {1800, 8, 0, 2}, DropsOddRates, 5, 5},
                                           DroppedSetting{"TwoStopBits", {9600, 8, 2, 0}, DropsTwoStopBits, 5, 5}),
                         [](const ::testing::TestParamInfo<DroppedSetting>& info) {
                             return std::string(info.param.name);
                         });

// The real pseudo-terminal drops parity; taken for another terminal, it
// fails the open like an adapter that drops parity.
TEST_F(AdapterTest, ParityIsExcusedOnlyOnATerminalKnownAsAPseudoTerminal) {
    HANDLE first = OpenStationPort(0, {9600, 8, 0, 2});
    ASSERT_EQ(oxak7::PortClose(first), 0);
    Forget(first);
    Device().isPseudoTerminal = [](int) { return false; };
    OpenStationPort(5, {9600, 8, 0, 2});
    OpenStationPort(0, {9600, 8, 0, 0});
}

TEST_F(AdapterTest, APseudoTerminalIsKnownByItsDeviceNumber) {
    EXPECT_TRUE(SystemDeviceCalls().isPseudoTerminal(slave));
    const int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(SystemDeviceCalls().isPseudoTerminal(null));
    close(null);
    char path[] = "/tmp/oxak7-not-a-terminal-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    EXPECT_FALSE(SystemDeviceCalls().isPseudoTerminal(file));
    close(file);
}

// ---- exclusive use after a killed host

TEST_F(AdapterTest, AnExclusiveFlagLeftByAKilledHostIsClearedWhenThePortNextCloses) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        const HANDLE handle =
            CreateFileA(slavePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const char opened = handle != INVALID_HANDLE_VALUE ? 1 : 0;
        (void)!write(ready[1], &opened, 1);
        for (;;) pause();
    }
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    ASSERT_EQ(opened, 1);

    // The fixture still holds the terminal open, so the flag outlived the host.
    const bool flagReadable = !EmulatorLacksIoctl(TIOCGEXCL);
    int exclusive = 0;
    if (flagReadable) {
        ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
    }
    if (geteuid() != 0) GTEST_SKIP() << "only root opens a terminal whose exclusive flag is set";
    // Its lock ended with it: the next host opens the port, and its close
    // leaves the terminal free for everyone.
    HANDLE handle = OpenStationPort();
    EXPECT_EQ(oxak7::PortClose(handle), 0);
    Forget(handle);
    if (!flagReadable) GTEST_SKIP() << "the emulator does not translate TIOCGEXCL: the exclusive flag went unchecked";
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

}  // namespace
