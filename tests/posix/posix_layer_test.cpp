// The Win32 subset on Linux, called directly on pseudo-terminals: handles,
// exclusive use, port names, termios settings, read and write time-outs,
// waiting input, break, Sleep and the clock.
#include <sys/file.h>
#include <sys/time.h>
#include <termios.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "../support/raw_line.h"
#include "platform/posix/posix_comm_state.h"
#include "platform/posix/posix_port_names.h"
#include "pty_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class PosixLayerTest : public PtyTest {
  protected:
    // Raw 9600 8N1 with a total read time-out of readMs.
    HANDLE OpenConfigured(DWORD readMs) {
        HANDLE handle = Open(slavePath);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        // Only ReadTotalTimeoutConstant, the third COMMTIMEOUTS field, is non-zero, so there is no
        // interval or per-byte time-out and any read lasts at most readMs whatever its length:
        // OpenConfigured(100) bounds every read at about 100 ms.
        SetRawLine(handle, COMMTIMEOUTS{0, 0, readMs, 0, 0});
        return handle;
    }
    // Reads the settings straight from the fixture's slave descriptor, not through the layer, so
    // the tests see what the terminal really holds.
    termios SlaveTermios() {
        termios tio{};
        EXPECT_EQ(tcgetattr(slave, &tio), 0);
        return tio;
    }
};

// ---- handles and exclusive use

TEST_F(PosixLayerTest, HandlesAreSmallNonZeroValuesThatFit32Bits) {
    HANDLE handle = Open(slavePath);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(handle, nullptr);
    // The handle's value must not exceed 0xFFFFFFFF, so it survives being kept in 32 bits.
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(handle), 0xFFFFFFFFu);
    EXPECT_TRUE(CloseHandle(handle));
    Forget(handle);
    // After CloseHandle the same value is no longer open, so a second close reports failure.
    EXPECT_FALSE(CloseHandle(handle));  // no longer open
    DCB dcb{};
    // Both null and INVALID_HANDLE_VALUE are rejected before any device request.
    EXPECT_FALSE(GetCommState(nullptr, &dcb));
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
}

TEST_F(PosixLayerTest, SecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses) {
    HANDLE first = Open(slavePath);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(slavePath), INVALID_HANDLE_VALUE);  // also as root, also in this process
    // Another program that locks the device is kept out too.
    const int other = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    ASSERT_TRUE(CloseHandle(first));
    Forget(first);
    // Some emulators cannot carry TIOCGEXCL. The flag check is then left out, but the reopen below
    // still runs before the test is marked skipped.
    const bool flagReadable = !EmulatorLacksIoctl(TIOCGEXCL);
    if (flagReadable) {
        int exclusive = 1;
        ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "the exclusive flag must not outlive the port";
    }
    // Once the first handle is closed, the device opens again.
    EXPECT_NE(Open(slavePath), INVALID_HANDLE_VALUE);
    // The skip comes after the reopen so that the part that could be checked has already run.
    if (!flagReadable) {
        GTEST_SKIP() << "the emulator does not translate TIOCGEXCL: the exclusive flag after the close went unchecked";
    }
}

TEST_F(PosixLayerTest, OpenTakesTheTerminalForExclusiveUse) {
    ASSERT_NE(Open(slavePath), INVALID_HANDLE_VALUE);
    if (EmulatorLacksIoctl(TIOCGEXCL)) GTEST_SKIP() << "the emulator does not translate TIOCGEXCL";
    int exclusive = 0;
    // Read through the fixture's own descriptor: the flag belongs to the terminal, not to the
    // layer's descriptor.
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
}

TEST_F(PosixLayerTest, NullDeviceIsSharedAndIsNoCommunicationsDevice) {
    // Both spellings open at once, unlike a terminal, where a second open is refused.
    HANDLE first = Open("NUL");
    HANDLE second = Open("nul");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    DWORD errors = 0;
    // None of the communications requests apply to the null device, so each reports failure.
    EXPECT_FALSE(GetCommState(first, &dcb));
    EXPECT_FALSE(SetCommTimeouts(first, &timeouts));
    EXPECT_FALSE(ClearCommError(first, &errors, &status));
    std::uint8_t byte = 0;
    DWORD count = 99;
    // Writes take every byte, so the count is 3.
    EXPECT_TRUE(WriteFile(first, "abc", 3, &count, nullptr));
    EXPECT_EQ(count, 3u);
    const auto start = Clock::now();
    EXPECT_TRUE(ReadFile(first, &byte, 1, &count, nullptr));  // end of file at once
    EXPECT_EQ(count, 0u);
    // A read that waited for input would not return at all (the time-outs
    // are all zero): the bound only has to tell returning from waiting.
    EXPECT_LT(MillisecondsSince(start), 1000.0);
}

// ---- port names

struct NameCase {
    const char* name;
    const char* path;  // nullptr: refused
};

// Each case resolves a port name and compares the resulting path; a null path means the name must
// be refused.
class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, ResolvesToItsPath) {
    char path[64] = {};
    const NameCase& c = GetParam();
    // The path is written into the caller's buffer, bounded by the size passed.
    const bool resolved = oxak7::posix::ResolvePortName(c.name, path, sizeof path);
    ASSERT_EQ(resolved, c.path != nullptr);
    if (resolved) {
        EXPECT_STREQ(path, c.path);
    }
}

// COMn with n from 1 upward and no leading zero maps to /dev/ttyS(n-1), so COM1 is ttyS0 and COM12
// is ttyS11, in either case. COM0, COM01 and COM1x get only the /dev/ prefix, as a bare ttyUSB0
// does. Names containing a slash stay as given, and the empty name is refused.
INSTANTIATE_TEST_SUITE_P(Names, PortNameTest,
                         ::testing::Values(NameCase{"NUL", "/dev/null"}, NameCase{"nul", "/dev/null"},
                                           NameCase{"./plc0", "./plc0"}, NameCase{"/dev/pts/3", "/dev/pts/3"},
                                           NameCase{"COM1", "/dev/ttyS0"}, NameCase{"COM12", "/dev/ttyS11"},
                                           NameCase{"com2", "/dev/ttyS1"}, NameCase{"COM0", "/dev/COM0"},
                                           NameCase{"COM01", "/dev/COM01"}, NameCase{"COM1x", "/dev/COM1x"},
                                           NameCase{"ttyUSB0", "/dev/ttyUSB0"}, NameCase{"", nullptr}));

TEST(PortNameBuffer, ANameThatDoesNotFitIsRefused) {
    char path[12] = {};
    EXPECT_FALSE(oxak7::posix::ResolvePortName("ttyUSB0", path, sizeof path));  // 12 bytes and the NUL
    // "/dev/ttyS0" is 10 characters plus the NUL, so 11 bytes fit into 12.
    EXPECT_TRUE(oxak7::posix::ResolvePortName("ttyS0", path, sizeof path));
}

TEST_F(PosixLayerTest, ARelativePathThroughASymlinkOpensTheTerminal) {
    char link[32];
    // The process id modulo 100000 gives each process its own link name of at most five digits,
    // which fits the 32-byte buffer. Any leftover link of that name is removed first.
    std::snprintf(link, sizeof link, "./plc%d", static_cast<int>(getpid() % 100000));
    unlink(link);
    ASSERT_EQ(symlink(slavePath.c_str(), link), 0);
    HANDLE handle = Open(link);
    // The link is removed before the assertion, so a failed open does not leave it behind.
    unlink(link);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Exclusive use follows the device reached through the link, so the direct path is refused.
    EXPECT_EQ(Open(slavePath), INVALID_HANDLE_VALUE);  // the same device
}

TEST_F(PosixLayerTest, AMissingDeviceDoesNotOpen) {
    // A bare name is looked up under /dev, while a name with a slash is opened as written; both
    // are missing here.
    EXPECT_EQ(Open("ttyOXAK7no"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("./no-such-port"), INVALID_HANDLE_VALUE);
}

// ---- termios

TEST_F(PosixLayerTest, SetCommStateMakesTheLineRaw) {
    HANDLE handle = OpenConfigured(100);
    const termios tio = SlaveTermios();
    // Any of these flags left set would change or hold back bytes: line editing, echo, signal
    // characters, CR-to-NL translation, software flow control, or stripping the eighth bit.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INPCK), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    // Every byte value passes unchanged in both directions.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    SendFromFarSide(all);
    std::vector<std::uint8_t> got(256);
    DWORD count = 0;
    // The 256 bytes are queued before the read starts, so it completes with the full count before
    // the 100 ms time-out.
    ASSERT_TRUE(ReadFile(handle, got.data(), 256, &count, nullptr));
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(got, all);
    ASSERT_TRUE(WriteFile(handle, all.data(), 256, &count, nullptr));
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(ReceiveOnFarSide(256), all);
}

struct LineCase {
    DWORD baud;
    BYTE byteSize, parity, stopBits;
    bool accepted;
    tcflag_t cflags;  // expected under CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
};

// This table serves both the pure translation test and the test on the terminal. Rejected rows use
// a rate termios lacks, sizes outside 5 to 8, parity or stop-bit codes outside Win32's set, or one
// and a half stop bits.
const LineCase kLineCases[] = {
    {9600, 8, NOPARITY, ONESTOPBIT, true, CS8},
    {19200, 7, EVENPARITY, TWOSTOPBITS, true, CS7 | PARENB | CSTOPB},
    {1200, 5, ODDPARITY, ONESTOPBIT, true, CS5 | PARENB | PARODD},
    {115200, 6, MARKPARITY, ONESTOPBIT, true, CS6 | PARENB | PARODD | CMSPAR},
    {300, 8, SPACEPARITY, ONESTOPBIT, true, CS8 | PARENB | CMSPAR},
    {14400, 8, NOPARITY, ONESTOPBIT, false, 0},   // no such termios rate
    {0, 8, NOPARITY, ONESTOPBIT, false, 0},       //
    {9600, 4, NOPARITY, ONESTOPBIT, false, 0},    //
    {9600, 9, NOPARITY, ONESTOPBIT, false, 0},    //
    {9600, 8, 5, ONESTOPBIT, false, 0},           // unknown parity
    {9600, 8, NOPARITY, ONE5STOPBITS, false, 0},  //
    {9600, 8, NOPARITY, 3, false, 0},
};

// Only the four line fields are set; the rest of the DCB stays zero.
DCB DcbFor(const LineCase& c) {
    DCB dcb{};
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    return dcb;
}

// The translation alone: pseudo-terminals keep neither size nor parity.
class TermiosTranslationTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TermiosTranslationTest, MapsLineSettingsOrRefusesThem) {
    const LineCase& c = GetParam();
    termios tio{};
    // The start value has a different size, parity and two stop bits, plus canonical mode and
    // echo, so each accepted case must overwrite those bits. For example, 9600 8N1 has to clear
    // PARENB and CSTOPB to leave just CS8.
    tio.c_cflag = CS7 | PARENB | CSTOPB;
    tio.c_lflag = ICANON | ECHO;
    const termios before = tio;
    ASSERT_EQ(oxak7::posix::DcbToTermios(DcbFor(c), tio), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0);  // nothing half applied
        return;
    }
    constexpr tcflag_t kMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    EXPECT_EQ(tio.c_cflag & kMask, c.cflags);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    // Translating back must give the same four values, so the mapping holds in both directions.
    DCB reported{};
    oxak7::posix::TermiosToDcb(tio, reported);
    EXPECT_EQ(reported.BaudRate, c.baud);
    EXPECT_EQ(reported.ByteSize, c.byteSize);
    EXPECT_EQ(reported.Parity, c.parity);
    EXPECT_EQ(reported.StopBits, c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(Settings, TermiosTranslationTest, ::testing::ValuesIn(kLineCases));

// On the terminal itself: accepted or refused as a whole, and the speed
// and stop bits (which a pseudo-terminal keeps) applied.
class LineSettingsTest : public PosixLayerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, AreAppliedToTheTerminalOrRefused) {
    const LineCase& c = GetParam();
    HANDLE handle = OpenConfigured(100);
    const termios before = SlaveTermios();
    DCB dcb{};
    // The DCB starts from the port's current state, and only the four line fields are replaced.
    ASSERT_TRUE(GetCommState(handle, &dcb));
    const DCB wanted = DcbFor(c);
    dcb.BaudRate = wanted.BaudRate;
    dcb.ByteSize = wanted.ByteSize;
    dcb.Parity = wanted.Parity;
    dcb.StopBits = wanted.StopBits;
    // A refusal must leave size, parity, stop bits and speed as they were.
    ASSERT_EQ(SetCommState(handle, &dcb) != FALSE, c.accepted);
    const termios after = SlaveTermios();
    if (!c.accepted) {
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        return;
    }
    // Only the stop bit is compared in c_cflag, because the pseudo-terminal keeps it but not size
    // or parity.
    EXPECT_EQ(after.c_cflag & CSTOPB, c.cflags & CSTOPB);
    DCB reported{};
    ASSERT_TRUE(GetCommState(handle, &reported));
    EXPECT_EQ(reported.BaudRate, c.baud);
    EXPECT_EQ(reported.StopBits, c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(Settings, LineSettingsTest, ::testing::ValuesIn(kLineCases));

TEST_F(PosixLayerTest, FlowControlThatTermiosCannotDoIsRefusedAndCtsRtsIsApplied) {
    HANDLE handle = OpenConfigured(100);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    // Each refused DCB is a separate copy with exactly one field changed: XON/XOFF output, DSR
    // output flow, or RTS toggle.
    DCB xon = dcb;
    xon.fOutX = 1;
    EXPECT_FALSE(SetCommState(handle, &xon));
    DCB dsr = dcb;
    dsr.fOutxDsrFlow = 1;
    EXPECT_FALSE(SetCommState(handle, &dsr));
    DCB toggle = dcb;
    toggle.fRtsControl = RTS_CONTROL_TOGGLE;
    EXPECT_FALSE(SetCommState(handle, &toggle));
    // None of the refusals has turned on hardware flow control.
    EXPECT_EQ(SlaveTermios().c_cflag & CRTSCTS, 0u);

    // CTS output flow maps to CRTSCTS. Because that one termios flag covers both directions,
    // reading back also reports RTS handshake.
    DCB cts = dcb;
    cts.fOutxCtsFlow = 1;
    ASSERT_TRUE(SetCommState(handle, &cts));
    EXPECT_NE(SlaveTermios().c_cflag & CRTSCTS, 0u);
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
}

TEST_F(PosixLayerTest, DtrAndRtsAreAcceptedOnAPseudoTerminalWithoutModemLines) {
    HANDLE handle = OpenConfigured(100);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    // The same values are written to fRtsControl; DTR_CONTROL_ENABLE and DISABLE equal
    // RTS_CONTROL_ENABLE and DISABLE in Win32. Both must succeed even though a pseudo-terminal has
    // no modem lines.
    for (DWORD control : {DTR_CONTROL_ENABLE, DTR_CONTROL_DISABLE}) {
        dcb.fDtrControl = control;
        dcb.fRtsControl = control;
        EXPECT_TRUE(SetCommState(handle, &dcb));
    }
    // Buffer sizes are accepted on a terminal.
    EXPECT_TRUE(SetupComm(handle, 1200, 1200));
}

TEST_F(PosixLayerTest, GetCommStateFailsOnAnythingButATerminal) {
    char path[] = "/tmp/oxak7-not-a-port-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // The temporary file's descriptor is closed so the layer opens the file by its path, and the
    // file is unlinked once open.
    close(file);
    HANDLE handle = Open(path);
    unlink(path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DCB dcb{};
    // A regular file opens, but both requests fail because it is not a terminal.
    EXPECT_FALSE(GetCommState(handle, &dcb));
    EXPECT_FALSE(SetupComm(handle, 1200, 1200));
}

// ---- time-outs, reads and writes

TEST_F(PosixLayerTest, ReadWithNothingComingReturnsAfterTheTotalTimeOut) {
    HANDLE handle = OpenConfigured(100);
    std::uint8_t buffer[5];
    DWORD count = 99;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(handle, buffer, 5, &count, nullptr));
    const double elapsed = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(elapsed, 99.0);
    EXPECT_LT(elapsed, 200.0);  // less than a second time-out
}

// A handler that does nothing, rather than SIG_IGN, is needed for the signal to interrupt a
// blocking wait.
void IgnoreSignal(int) {}

TEST_F(PosixLayerTest, SignalsDoNotShortenTheReadTimeOutOrSleep) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: waits see EINTR
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // The timer fires every 10 ms, about ten times during the 100 ms read and eight times during
    // the 80 ms sleep.
    itimerval every10ms{{0, 10000}, {0, 10000}};
    itimerval off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);

    HANDLE handle = OpenConfigured(100);
    std::uint8_t buffer[5];
    DWORD count = 99;
    auto start = Clock::now();
    const BOOL readOk = ReadFile(handle, buffer, 5, &count, nullptr);
    const double readMs = MillisecondsSince(start);
    start = Clock::now();
    Sleep(80);
    const double sleptMs = MillisecondsSince(start);

    // The timer and the previous handler are restored before the checks, so a failed expectation
    // cannot leave signals running into later tests.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_TRUE(readOk);
    EXPECT_EQ(count, 0u);
    // A wait that started again after a signal would take at least one
    // more whole time-out or sleep.
    EXPECT_GE(readMs, 99.0);
    EXPECT_LT(readMs, 200.0);
    EXPECT_GE(sleptMs, 79.0);
    EXPECT_LT(sleptMs, 160.0);
}

TEST_F(PosixLayerTest, ReadReturnsAsSoonAsEveryByteAskedForHasCome) {
    // The total time-out is 2000 ms, but all five bytes arrive in two bursts at about 30 and 60
    // ms.
    HANDLE handle = OpenConfigured(2000);
    std::thread farSide([this] {
        usleep(30000);
        SendFromFarSide({1, 2, 3});
        usleep(30000);
        SendFromFarSide({4, 5});
    });
    std::uint8_t buffer[5] = {};
    DWORD count = 0;
    const auto start = Clock::now();
    const BOOL ok = ReadFile(handle, buffer, 5, &count, nullptr);
    const double elapsed = MillisecondsSince(start);
    farSide.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // At least 55 ms shows the read did not return after the first burst of three bytes; under
    // 1000 ms shows it did not wait for the time-out.
    EXPECT_GE(elapsed, 55.0);
    EXPECT_LT(elapsed, 1000.0);
}

TEST_F(PosixLayerTest, PartialReadReturnsWhatCameWhenTheTimeOutPasses) {
    HANDLE handle = OpenConfigured(100);
    SendFromFarSide({7, 8, 9});
    std::uint8_t buffer[5] = {};
    DWORD count = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(handle, buffer, 5, &count, nullptr));
    const double elapsed = MillisecondsSince(start);
    // The three queued bytes are returned, and the read waits out the full total time-out for the
    // other two.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_GE(elapsed, 99.0);
    EXPECT_LT(elapsed, 200.0);  // less than a second time-out
}

TEST_F(PosixLayerTest, IntervalMaxWithNoTotalReturnsAtOnce) {
    HANDLE handle = OpenConfigured(100);
    // With MAXDWORD as the interval and both read totals zero, a read returns at once with
    // whatever is waiting, in this case nothing.
    COMMTIMEOUTS timeouts{0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
    COMMTIMEOUTS readBack{};
    ASSERT_TRUE(GetCommTimeouts(handle, &readBack));
    // The special value is kept as given, not clamped.
    EXPECT_EQ(readBack.ReadIntervalTimeout, 0xFFFFFFFFu);
    std::uint8_t buffer[4];
    DWORD count = 99;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(handle, buffer, 4, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_LT(MillisecondsSince(start), 100.0);  // less than the total time-out set before
}

TEST_F(PosixLayerTest, ReadFailsOnceTheFarSideHasGone) {
    HANDLE handle = OpenConfigured(1000);
    // Closing the far side hangs up the terminal, so the read fails instead of waiting its 1000
    // ms.
    close(master);
    master = -1;
    std::uint8_t buffer[4];
    DWORD count = 99;
    const auto start = Clock::now();
    EXPECT_FALSE(ReadFile(handle, buffer, 4, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_LT(MillisecondsSince(start), 500.0);
}

TEST_F(PosixLayerTest, ClearCommErrorReportsTheBytesWaiting) {
    HANDLE handle = OpenConfigured(100);
    SendFromFarSide({1, 2, 3, 4, 5, 6, 7});
    // The check waits until all seven bytes are queued, so the count is not taken while they are
    // still arriving.
    AwaitWaiting(7);
    DWORD errors = 99;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 7u);
}

TEST_F(PosixLayerTest, BreakCallsSucceedOnAPseudoTerminal) {
    HANDLE handle = OpenConfigured(100);
    // Break requests are skipped on an emulator that cannot carry them.
    if (EmulatorLacksIoctl(TIOCCBRK)) GTEST_SKIP() << "the emulator does not translate TIOCSBRK/TIOCCBRK";
    EXPECT_TRUE(SetCommBreak(handle));
    EXPECT_TRUE(ClearCommBreak(handle));
}

TEST_F(PosixLayerTest, PortsOnDifferentThreadsKeepTheirOwnTimeOuts) {
    int otherMaster = -1;
    int otherSlave = -1;
    char otherPath[64] = {};
    // A second pseudo-terminal gives the slow port. Its slave is closed because the layer opens it
    // by path, and the master stays open until the end so the slow port is not hung up.
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, otherPath, nullptr, nullptr), 0);
    close(otherSlave);
    HANDLE quick = OpenConfigured(40);
    HANDLE slowHandle = Open(otherPath);
    ASSERT_NE(slowHandle, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS slow{0, 0, 160, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(slowHandle, &slow));
    DCB dcb{};
    ASSERT_TRUE(GetCommState(slowHandle, &dcb));
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    // SetCommState sets the slow port's line the way OpenConfigured does for the quick one.
    ASSERT_TRUE(SetCommState(slowHandle, &dcb));

    double quickMs[3] = {};
    double slowMs[3] = {};
    // Three one-byte reads with nothing sent: each ends only at its own port's total time-out.
    auto run = [](HANDLE handle, double* elapsed) {
        for (int i = 0; i < 3; ++i) {
            std::uint8_t byte;
            DWORD count = 0;
            const auto start = Clock::now();
            ReadFile(handle, &byte, 1, &count, nullptr);
            elapsed[i] = MillisecondsSince(start);
        }
    };
    std::thread a(run, quick, quickMs);
    std::thread b(run, slowHandle, slowMs);
    a.join();
    b.join();
    CloseHandle(slowHandle);
    Forget(slowHandle);
    close(otherMaster);
    // Each read waits its own port's time-out: the quick one less than the
    // slow port's, the slow one less than two of its own.
    for (int i = 0; i < 3; ++i) {
        // A quick read under 160 ms did not take the slow port's time-out; a slow read under 320
        // ms did not wait twice.
        EXPECT_GE(quickMs[i], 39.0);
        EXPECT_LT(quickMs[i], 160.0);
        EXPECT_GE(slowMs[i], 159.0);
        EXPECT_LT(slowMs[i], 320.0);
    }
}

// ---- the clock

TEST(PosixClock, SleepAndTheMillisecondClockAgree) {
    // The outer interval covers both clock reads, while start and elapsed cover only the Sleep.
    const auto outerStart = Clock::now();
    const std::uint64_t before = MillisecondClock();
    const auto start = Clock::now();
    Sleep(50);
    const double elapsed = MillisecondsSince(start);
    const std::uint64_t after = MillisecondClock();
    const double outer = MillisecondsSince(outerStart);
    EXPECT_GE(elapsed, 49.0);
    EXPECT_LT(elapsed, 1000.0);  // a sleep in any other unit would be 1000 times off
    // The clock's interval lies between the two that the test measured.
    EXPECT_GE(after - before, 49u);
    EXPECT_LE(static_cast<double>(after - before), outer + 1.0);
}

}  // namespace
