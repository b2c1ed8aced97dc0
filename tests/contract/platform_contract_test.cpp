// One table of cases over the Win32 subset, for the fake and for the POSIX
// layer alike: devices and the null device, exclusive use, handles, line
// settings, time-outs, reads and writes, waiting input and the break. Times
// are read from the platform's own millisecond clock (virtual on the fake).
#include "platform_contract.h"

#include "../support/raw_line.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Each contract case is a plain function on the platform adaptor, and ContractCases gathers them
// in a static table that the parameterized test Holds runs one entry at a time, after the fixture
// has set up a fresh device. The helpers wrap the Win32 calls: Open asks for exclusive read-write
// use of an existing device, OpenLine also applies the raw line and the case's time-outs, and Read
// times one ReadFile on the platform's millisecond clock. Cases that need bytes from the far side
// use Send for bytes already waiting and SendAfter for bytes that arrive while a read is under
// way. Cases close the handles they open, because the port accepts only one open at a time.
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

// Share mode 0 asks for exclusive use, which is why a second open of the port fails while the
// first lives. OPEN_EXISTING makes an unknown name fail instead of creating anything.
HANDLE Open(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Both INVALID_HANDLE_VALUE and null count as failure, so the check holds whichever of the two a
// platform returns.
bool Usable(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

// The port opened as the driver leaves it: raw 9600 8N1, then the time-outs.
HANDLE OpenLine(PlatformUnderTest& platform, COMMTIMEOUTS timeouts) {
    HANDLE handle = Open(platform.Port());
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. A failed open is recorded, and the case goes on with the bad handle.
    EXPECT_TRUE(Usable(handle));
    SetRawLine(handle, timeouts);
    return handle;
}

// Only ReadTotalTimeoutConstant is set. With the interval and the multiplier at 0, a read ends
// once every byte has come or ms after it began, whichever is first.
COMMTIMEOUTS TotalTimeout(DWORD ms) { return COMMTIMEOUTS{0, 0, ms, 0, 0}; }

struct ReadResult {
    BOOL ok;
    Bytes bytes;
    std::uint64_t elapsedMs;
};

ReadResult Read(HANDLE handle, DWORD count) {
    // One spare byte, so that a read of 0 bytes still gets a valid pointer from data().
    Bytes buffer(count + 1, 0);
    // got starts at a value far above any count asked here, so a platform that never writes it
    // fails EXPECT_LE.
    DWORD got = 12345;
    const std::uint64_t start = MillisecondClock();
    const BOOL ok = ReadFile(handle, buffer.data(), count, &got, nullptr);
    const std::uint64_t elapsed = MillisecondClock() - start;
    // A count above what was asked is not trusted, and the buffer is never grown past its size.
    // For example, got 12345 with count 4 gives empty bytes plus a failed expectation.
    buffer.resize(got <= count ? got : 0);
    EXPECT_LE(got, count);
    return ReadResult{ok, buffer, elapsed};
}

// ---- devices, the null device, handles

void OpensACommunicationsDevice(PlatformUnderTest& platform) {
    HANDLE handle = Open(platform.Port());
    ASSERT_TRUE(Usable(handle));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(handle, &dcb));
    // The platform must leave DCBlength as the caller set it and must report fBinary set.
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_TRUE(SetupComm(handle, 1200, 1200));
    EXPECT_TRUE(CloseHandle(handle));
}

void RefusesAMissingDevice(PlatformUnderTest& platform) {
    EXPECT_EQ(Open(platform.MissingPort()), INVALID_HANDLE_VALUE);
}

void OpensACommunicationsDeviceOnceAtATime(PlatformUnderTest& platform) {
    HANDLE first = Open(platform.Port());
    ASSERT_TRUE(Usable(first));
    // The second open fails while the first handle lives. Once it is closed, the port opens again,
    // so exclusive use ends with the handle.
    EXPECT_EQ(Open(platform.Port()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = Open(platform.Port());
    EXPECT_TRUE(Usable(again));
    EXPECT_TRUE(CloseHandle(again));
}

void OpensTheNullDeviceAgainWhileItIsOpen(PlatformUnderTest&) {
    HANDLE first = Open("NUL");
    HANDLE second = Open("NUL");
    ASSERT_TRUE(Usable(first));
    ASSERT_TRUE(Usable(second));
    // Unlike the port, NUL takes any number of opens, each with its own handle.
    EXPECT_NE(first, second);
    EXPECT_TRUE(CloseHandle(first));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(second, "x", 1, &written, nullptr));  // closing one leaves the other working
    EXPECT_EQ(written, 1u);
    EXPECT_TRUE(CloseHandle(second));
}

void TheNullDeviceIsNoCommunicationsDevice(PlatformUnderTest&) {
    HANDLE handle = Open("NUL");
    ASSERT_TRUE(Usable(handle));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{0, 0, 100, 0, 0};
    DWORD errors = 0;
    COMSTAT status{};
    // Every communications call fails on NUL, even with settings that would be valid on a port.
    EXPECT_FALSE(GetCommState(handle, &dcb));
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    EXPECT_FALSE(SetCommState(handle, &dcb));
    EXPECT_FALSE(GetCommTimeouts(handle, &timeouts));
    EXPECT_FALSE(SetCommTimeouts(handle, &timeouts));
    EXPECT_FALSE(SetupComm(handle, 1200, 1200));
    EXPECT_FALSE(ClearCommError(handle, &errors, &status));
    EXPECT_FALSE(SetCommBreak(handle));
    EXPECT_FALSE(ClearCommBreak(handle));
    EXPECT_TRUE(CloseHandle(handle));
}

void TheNullDeviceSwallowsWritesAndEndsReadsAtOnce(PlatformUnderTest&) {
    HANDLE handle = Open("NUL");
    ASSERT_TRUE(Usable(handle));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "abcde", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    // Every time-out is 0 (none can be set), and still the read ends: there is nothing to wait for.
    ReadResult read = Read(handle, 4);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_TRUE(CloseHandle(handle));
}

void ClosingTwiceFailsTheSecondTime(PlatformUnderTest& platform) {
    HANDLE handle = Open(platform.Port());
    ASSERT_TRUE(Usable(handle));
    EXPECT_TRUE(CloseHandle(handle));
    // The second close must fail, because the handle value is dead once closed.
    EXPECT_FALSE(CloseHandle(handle));
}

void RefusesBadHandles(PlatformUnderTest& platform) {
    HANDLE closed = Open(platform.Port());
    ASSERT_TRUE(Usable(closed));
    ASSERT_TRUE(CloseHandle(closed));
    // Four kinds of bad handle are tried: null, INVALID_HANDLE_VALUE, one that was valid and is
    // now closed, and a value never handed out. Each must make every call fail.
    for (HANDLE bad :
         {HANDLE{nullptr}, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(std::uintptr_t{0x7FFF0000})}) {
        SCOPED_TRACE(testing::Message() << "handle " << bad);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        COMMTIMEOUTS timeouts{};
        DWORD errors = 0;
        COMSTAT status{};
        std::uint8_t byte = 0;
        DWORD count = 99;
        EXPECT_FALSE(GetCommState(bad, &dcb));
        EXPECT_FALSE(SetCommState(bad, &dcb));
        EXPECT_FALSE(GetCommTimeouts(bad, &timeouts));
        EXPECT_FALSE(SetCommTimeouts(bad, &timeouts));
        EXPECT_FALSE(SetupComm(bad, 1200, 1200));
        EXPECT_FALSE(ClearCommError(bad, &errors, &status));
        EXPECT_FALSE(SetCommBreak(bad));
        EXPECT_FALSE(ClearCommBreak(bad));
        EXPECT_FALSE(ReadFile(bad, &byte, 1, &count, nullptr));
        // A failed read or write must still set its count to 0, which is why count is reset to 99
        // before each call.
        EXPECT_EQ(count, 0u);
        count = 99;
        EXPECT_FALSE(WriteFile(bad, "x", 1, &count, nullptr));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(CloseHandle(bad));
    }
}

// ---- line settings and time-outs

void KeepsTheBaudRateAndStopBitsThatWereSet(PlatformUnderTest& platform) {
    HANDLE handle = Open(platform.Port());
    ASSERT_TRUE(Usable(handle));
    struct Line {
        DWORD baud;
        BYTE stopBits;
    };
    // Two rounds change the rate and the stop bits and then change them back. A round passes only
    // if the new setting replaced the old one, not because a default happened to match.
    for (const Line line : {Line{19200, TWOSTOPBITS}, Line{1200, ONESTOPBIT}}) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(handle, &dcb));
        dcb.BaudRate = line.baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = line.stopBits;
        EXPECT_TRUE(SetCommState(handle, &dcb));
        DCB back{};
        back.DCBlength = sizeof back;
        ASSERT_TRUE(GetCommState(handle, &back));
        EXPECT_EQ(back.BaudRate, line.baud);
        EXPECT_EQ(back.StopBits, line.stopBits);
    }
    EXPECT_TRUE(CloseHandle(handle));
}

void RefusesLineSettingsThatNoLineHas(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(100));
    struct Bad {
        const char* what;
        void (*spoil)(DCB&);
    };
    // Each entry spoils one field of otherwise valid settings. In the last entry each value is
    // valid on its own, and only the pairing of 1.5 stop bits with 8 data bits is refused.
    const Bad cases[] = {
        {"baud rate 0", [](DCB& d) { d.BaudRate = 0; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"parity code 5", [](DCB& d) { d.Parity = 5; }},
        {"stop-bits code 3", [](DCB& d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Each entry starts from the settings read back, so only the spoiled field differs from a
        // working line.
        ASSERT_TRUE(GetCommState(handle, &dcb));
        bad.spoil(dcb);
        EXPECT_FALSE(SetCommState(handle, &dcb));
        DCB after{};
        after.DCBlength = sizeof after;
        ASSERT_TRUE(GetCommState(handle, &after));
        EXPECT_EQ(after.BaudRate, 9600u);  // the refused settings left the line as it was
    }
    EXPECT_TRUE(CloseHandle(handle));
}

void KeepsTheTimeOutsThatWereSet(PlatformUnderTest& platform) {
    HANDLE handle = Open(platform.Port());
    ASSERT_TRUE(Usable(handle));
    // Five distinct values, so a getter that swaps or drops a field fails the byte-for-byte
    // compare.
    COMMTIMEOUTS set{1, 2, 3, 4, 5};
    EXPECT_TRUE(SetCommTimeouts(handle, &set));
    COMMTIMEOUTS back{};
    EXPECT_TRUE(GetCommTimeouts(handle, &back));
    EXPECT_EQ(std::memcmp(&set, &back, sizeof set), 0);
    EXPECT_TRUE(CloseHandle(handle));
}

// ---- reads under the time-outs

void ReadReturnsWhenEveryByteHasCome(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(2000));
    // Send returns with the bytes already waiting, so the read finds all four at once.
    platform.Send({1, 2, 3, 4});
    ReadResult read = Read(handle, 4);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{1, 2, 3, 4}));
    EXPECT_LT(read.elapsedMs, 2000u);  // before the time-out
    EXPECT_TRUE(CloseHandle(handle));
}

void ReadWaitsForBytesStillComingWithinTheTimeOut(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(3000));
    platform.Send({1});
    // Byte 1 is waiting now, and bytes 2 and 3 come 150 ms later. The read must hold on for them
    // rather than return the single byte; the lower bound of 140 sits 10 below the send delay.
    platform.SendAfter(150, {2, 3});
    ReadResult read = Read(handle, 3);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{1, 2, 3}));
    EXPECT_GE(read.elapsedMs, 140u);
    EXPECT_LT(read.elapsedMs, 3000u);
    EXPECT_TRUE(CloseHandle(handle));
}

void ReadEndsAfterTheTotalTimeOutWithWhatHasCome(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(200));
    platform.Send({7, 8});
    platform.SendAfter(2000, {9});  // too late for this read
    ReadResult read = Read(handle, 5);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{7, 8}));
    // The lower bound of 199 is one below the 200 ms total, showing the read stayed until the
    // time-out.
    EXPECT_GE(read.elapsedMs, 199u);
    EXPECT_LT(read.elapsedMs, 2000u);
    EXPECT_TRUE(CloseHandle(handle));
}

void ReadWithNothingComingEndsEmptyAfterTheTimeOut(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(100));
    ReadResult read = Read(handle, 3);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_GE(read.elapsedMs, 99u);
    EXPECT_TRUE(CloseHandle(handle));
}

void TheTotalTimeOutCountsTheMultiplierPerByteAsked(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{0, 50, 100, 0, 0});
    platform.SendAfter(1500, {1});  // after 4 x 50 + 100 ms: too late
    ReadResult read = Read(handle, 4);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.bytes.empty());
    // The bound 299 is one below 0 + 50 × 4 + 100 = 300 ms. The read must not stop after the
    // constant 100 alone.
    EXPECT_GE(read.elapsedMs, 299u);
    EXPECT_LT(read.elapsedMs, 1500u);
    EXPECT_TRUE(CloseHandle(handle));
}

void AllZeroTimeOutsWaitForEveryByte(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{0, 0, 0, 0, 0});
    platform.Send({1});
    // Both sends have the same delay, and the senders deliver in the order asked, so 2 arrives
    // before 3. With every time-out at 0, the read waits until the third byte.
    platform.SendAfter(150, {2});
    platform.SendAfter(150, {3});
    ReadResult read = Read(handle, 3);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{1, 2, 3}));
    EXPECT_GE(read.elapsedMs, 140u);
    EXPECT_TRUE(CloseHandle(handle));
}

void AllZeroTimeOutsNeverEndAReadByThemselves(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{0, 0, 0, 0, 0});
    platform.Send({1});
    // One of the two bytes asked is waiting, and no more will follow. The read must block, which
    // the adaptor detects and then ends by supplying the missing bytes.
    EXPECT_FALSE(platform.ReadEndsOnItsOwn(handle, 2));
    EXPECT_TRUE(CloseHandle(handle));
}

void ReadOfNoBytesEndsAtOnceEvenWithoutTimeOuts(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{0, 0, 0, 0, 0});
    // A read of 0 bytes has nothing to wait for, so it must end even though no time-out is set.
    EXPECT_TRUE(platform.ReadEndsOnItsOwn(handle, 0));
    EXPECT_TRUE(CloseHandle(handle));
}

void IntervalMaxWithNoTotalReturnsWhatIsWaiting(PlatformUnderTest& platform) {
    // An interval of MAXDWORD with both total values at 0 makes a read return at once with
    // whatever is waiting, even nothing.
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{kMaxDword, 0, 0, 0, 0});
    ReadResult nothing = Read(handle, 5);
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.bytes.empty());
    platform.Send({4, 5});
    platform.SendAfter(1000, {6});  // not waited for
    ReadResult some = Read(handle, 5);
    EXPECT_TRUE(some.ok);
    EXPECT_EQ(some.bytes, (Bytes{4, 5}));
    // Finishing under 1000 ms shows the read did not wait for byte 6.
    EXPECT_LT(some.elapsedMs, 1000u);
    EXPECT_TRUE(CloseHandle(handle));
}

void TheIntervalTimeOutEndsAReadAtAGapBetweenBytes(PlatformUnderTest& platform) {
    // Interval 100 ms, total 5000 ms. After bytes 1 and 2, the 1500 ms gap trips the interval long
    // before the total runs out.
    HANDLE handle = OpenLine(platform, COMMTIMEOUTS{100, 0, 5000, 0, 0});
    platform.Send({1, 2});
    platform.SendAfter(1500, {3});  // behind a gap longer than the interval
    ReadResult read = Read(handle, 3);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{1, 2}));
    EXPECT_GE(read.elapsedMs, 99u);
    EXPECT_LT(read.elapsedMs, 1500u);
    EXPECT_TRUE(CloseHandle(handle));
}

// ---- writes, waiting input, break

void WriteSendsEveryByteToTheFarSide(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(100));
    // The frame includes 0x00 and 0xFF, so any line that alters byte values shows it in Received.
    const Bytes frame{0x10, 0x02, 0x00, 0xFF, 0x03};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    EXPECT_EQ(written, frame.size());
    // Only frame.size() bytes are taken from the far side, which checks the exact order and
    // content written.
    EXPECT_EQ(platform.Received(frame.size()), frame);
    EXPECT_TRUE(CloseHandle(handle));
}

void ClearCommErrorCountsTheBytesWaitingUntilTheyAreRead(PlatformUnderTest& platform) {
    HANDLE handle = OpenLine(platform, TotalTimeout(100));
    // errors starts at 99, so the check proves ClearCommError wrote the 0.
    DWORD errors = 99;
    COMSTAT status{};
    EXPECT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 0u);
    platform.Send({1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(status.cbInQue, 6u);
    // cbInQue follows the reads: 6 waiting, 4 read leaves 2, and 2 more leaves 0. The last call
    // passes null for errors, which must be accepted.
    EXPECT_EQ(Read(handle, 4).bytes.size(), 4u);
    EXPECT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(status.cbInQue, 2u);
    EXPECT_EQ(Read(handle, 2).bytes.size(), 2u);
    EXPECT_TRUE(ClearCommError(handle, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    EXPECT_TRUE(CloseHandle(handle));
}

void BreakIsSetAndCleared(PlatformUnderTest& platform) {
    // A platform that cannot carry a break still lists the case, and it shows as skipped instead
    // of failing.
    if (!platform.CarriesBreak()) {
        GTEST_SKIP() << "SKIPPED: the emulator does not pass TIOCSBRK/TIOCCBRK on to the kernel (ENOSYS)";
    }
    HANDLE handle = OpenLine(platform, TotalTimeout(100));
    EXPECT_TRUE(SetCommBreak(handle));
    EXPECT_TRUE(ClearCommBreak(handle));
    EXPECT_TRUE(ClearCommBreak(handle));  // clearing a line not in break is no failure
    EXPECT_TRUE(CloseHandle(handle));
}

void ThePortStaysUsableAfterAClose(PlatformUnderTest& platform) {
    HANDLE first = OpenLine(platform, TotalTimeout(100));
    ASSERT_TRUE(CloseHandle(first));
    // The port is reopened with a different time-out after a close and must then receive normally,
    // so the close must leave nothing behind that blocks the next open.
    HANDLE second = OpenLine(platform, TotalTimeout(500));
    platform.Send({0x42});
    ReadResult read = Read(second, 1);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (Bytes{0x42}));
    EXPECT_TRUE(CloseHandle(second));
}

}  // namespace

// ContractCaseName turns each name here into a gtest test name, so the names must stay unique and
// made only of letters, digits and underscores.
const std::vector<ContractCase>& ContractCases() {
    static const std::vector<ContractCase> cases = {
        {"OpensACommunicationsDevice", OpensACommunicationsDevice},
        {"RefusesAMissingDevice", RefusesAMissingDevice},
        {"OpensACommunicationsDeviceOnceAtATime", OpensACommunicationsDeviceOnceAtATime},
        {"OpensTheNullDeviceAgainWhileItIsOpen", OpensTheNullDeviceAgainWhileItIsOpen},
        {"TheNullDeviceIsNoCommunicationsDevice", TheNullDeviceIsNoCommunicationsDevice},
        {"TheNullDeviceSwallowsWritesAndEndsReadsAtOnce", TheNullDeviceSwallowsWritesAndEndsReadsAtOnce},
        {"ClosingTwiceFailsTheSecondTime", ClosingTwiceFailsTheSecondTime},
        {"RefusesBadHandles", RefusesBadHandles},
        {"KeepsTheBaudRateAndStopBitsThatWereSet", KeepsTheBaudRateAndStopBitsThatWereSet},
        {"RefusesLineSettingsThatNoLineHas", RefusesLineSettingsThatNoLineHas},
        {"KeepsTheTimeOutsThatWereSet", KeepsTheTimeOutsThatWereSet},
        {"ReadReturnsWhenEveryByteHasCome", ReadReturnsWhenEveryByteHasCome},
        {"ReadWaitsForBytesStillComingWithinTheTimeOut", ReadWaitsForBytesStillComingWithinTheTimeOut},
        {"ReadEndsAfterTheTotalTimeOutWithWhatHasCome", ReadEndsAfterTheTotalTimeOutWithWhatHasCome},
        {"ReadWithNothingComingEndsEmptyAfterTheTimeOut", ReadWithNothingComingEndsEmptyAfterTheTimeOut},
        {"TheTotalTimeOutCountsTheMultiplierPerByteAsked", TheTotalTimeOutCountsTheMultiplierPerByteAsked},
        {"AllZeroTimeOutsWaitForEveryByte", AllZeroTimeOutsWaitForEveryByte},
        {"AllZeroTimeOutsNeverEndAReadByThemselves", AllZeroTimeOutsNeverEndAReadByThemselves},
        {"ReadOfNoBytesEndsAtOnceEvenWithoutTimeOuts", ReadOfNoBytesEndsAtOnceEvenWithoutTimeOuts},
        {"IntervalMaxWithNoTotalReturnsWhatIsWaiting", IntervalMaxWithNoTotalReturnsWhatIsWaiting},
        {"TheIntervalTimeOutEndsAReadAtAGapBetweenBytes", TheIntervalTimeOutEndsAReadAtAGapBetweenBytes},
        {"WriteSendsEveryByteToTheFarSide", WriteSendsEveryByteToTheFarSide},
        {"ClearCommErrorCountsTheBytesWaitingUntilTheyAreRead", ClearCommErrorCountsTheBytesWaitingUntilTheyAreRead},
        {"BreakIsSetAndCleared", BreakIsSetAndCleared},
        {"ThePortStaysUsableAfterAClose", ThePortStaysUsableAfterAClose},
    };
    return cases;
}

// This single TEST_P runs every table entry against a platform that the fixture has just set up.
// Each platform's INSTANTIATE_PLATFORM_CONTRACT supplies the table.
TEST_P(PlatformContract, Holds) { GetParam().run(*platform_); }
