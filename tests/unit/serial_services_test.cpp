// The serial port services on the scripted platform: codes, the DCB they
// build, time-outs, draining, exact reads, writes and the break.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_fixture.h"
#include "serial/port_services.h"

namespace {

using fake::Api;
using oxak7::PortBreak;
using oxak7::PortClose;
using oxak7::PortFlushInput;
using oxak7::PortOpen;
using oxak7::PortRead;
using oxak7::PortSetTimeout;
using oxak7::PortWrite;

// 9600 baud, 8 data bits, stop-bit code 2 and parity 0, in LineSettings order.
constexpr LineSettings kLine{9600, 8, 2, 0};

// Lists the fake API calls in the order they were made, for checking call order.
std::vector<Api> ApisCalled() {
    std::vector<Api> apis;
    for (const fake::Call& call : fake::Calls()) apis.push_back(call.api);
    return apis;
}

class SerialTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Each test gets a fresh COM1 device that the driver can open.
        device = &fake::AddDevice("COM1");
    }
    // 0x0303 is the flags word the stations use; with it the open writes the time-outs, the DCB
    // and the queue sizes.
    HANDLE OpenConfigured(std::uint16_t flags = 0x0303) {
        HANDLE handle = nullptr;
        EXPECT_EQ(PortOpen("COM1", kLine, flags, &handle), 0);
        return handle;
    }
    // An open port whose read time-out is ms, with the call record cleared.
    HANDLE OpenWithTimeout(DWORD ms) {
        // Flags 0 make the open call only CreateFile and GetCommState. Setting the device's read
        // constant afterwards therefore fixes the value the port services will read as the current
        // time-out.
        HANDLE handle = nullptr;
        EXPECT_EQ(PortOpen("COM1", kLine, 0, &handle), 0);
        device->timeouts.ReadTotalTimeoutConstant = ms;
        return handle;
    }
    // The recorded argument of each call to api, in call order.
    std::vector<std::int64_t> ArgsOf(Api api) {
        std::vector<std::int64_t> args;
        for (const fake::Call& call : fake::CallsOf(api)) args.push_back(call.arg);
        return args;
    }
    // Points at the COM1 entry of the fake, set in SetUp.
    fake::Device* device = nullptr;
};

// ---- PortOpen: result codes, and the handle closed again on each failure

struct OpenFailure {
    // The API made to fail, the code PortOpen must return, and whether it must close again the
    // handle it had opened.
    Api failing;
    std::int32_t code;
    bool closedAgain;
};

class PortOpenFailureTest : public SerialTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(PortOpenFailureTest, ReturnsItsCodeAndLeavesNoOpenHandle) {
    const OpenFailure& c = GetParam();
    fake::FailNext(c.failing);
    // A non-null starting value shows that the handle is written on every path.
    HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
    // A failing CreateFile returns 1 and stores INVALID_HANDLE_VALUE. Failing GetCommState,
    // SetCommTimeouts or SetCommState return 4, 1 and 5 after the handle was stored, and close it
    // again.
    EXPECT_EQ(PortOpen("COM1", kLine, 0x0303, &handle), c.code);
    EXPECT_EQ(fake::CountCalls(Api::CloseHandle), c.closedAgain ? 1 : 0);
    EXPECT_FALSE(device->open);
    // SetupComm comes last, so none of these failures reaches it.
    EXPECT_EQ(fake::CountCalls(Api::SetupComm), 0);
    // The handle is stored as soon as the open returns, whatever follows.
    if (c.closedAgain) {
        EXPECT_EQ(fake::CallsOf(Api::CloseHandle)[0].device, "COM1");
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    } else {
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, PortOpenFailureTest,
                         ::testing::Values(OpenFailure{Api::CreateFile, 1, false},
                                           OpenFailure{Api::GetCommState, 4, true},
                                           OpenFailure{Api::SetCommTimeouts, 1, true},
                                           OpenFailure{Api::SetCommState, 5, true}));

// A device already open and a name with no device both fail with 1; once the first handle is
// closed, the same name opens again.
TEST_F(SerialTest, OpenOfAMissingOrBusyDeviceFailsWithOne) {
    HANDLE first = OpenConfigured();
    HANDLE second = nullptr;
    EXPECT_EQ(PortOpen("COM1", kLine, 0x0303, &second), 1);
    EXPECT_EQ(PortOpen("COM9", kLine, 0x0303, &second), 1);
    EXPECT_EQ(PortClose(first), 0);
    EXPECT_EQ(PortOpen("COM1", kLine, 0x0303, &second), 0);
}

// Device values set before the open show which DCB fields the open leaves as read.
TEST_F(SerialTest, OpenConfiguresTheLineTimeOutsAndQueuesInThisOrder) {
    device->dcb.fOutxDsrFlow = 1;  // a flow field as the device reports it
    device->dcb.XonLim = 77;
    HANDLE handle = OpenConfigured(0x0303);
    ASSERT_TRUE(device->open);
    EXPECT_EQ(&fake::DeviceFor(handle), device);
    // The DCB is read first, the time-outs are set before the DCB is written back, and the queues
    // are sized last.
    EXPECT_EQ(ApisCalled(), (std::vector<Api>{Api::CreateFile, Api::GetCommState, Api::SetCommTimeouts,
                                              Api::SetCommState, Api::SetupComm}));
    const DCB& dcb = device->dcb;
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, 2);
    EXPECT_EQ(dcb.Parity, 0);
    EXPECT_EQ(static_cast<unsigned char>(dcb.ErrorChar), 0xFC);
    EXPECT_EQ(dcb.fErrorChar, 0u);
    // Fields the open does not set keep what GetCommState reported.
    EXPECT_EQ(dcb.fOutxDsrFlow, 1u);
    EXPECT_EQ(dcb.XonLim, 77);
    EXPECT_EQ(dcb.fBinary, 1u);
    const COMMTIMEOUTS& t = device->timeouts;
    // Only the total read constant is set, to 1000 ms; the interval, the multipliers and the write
    // constant are 0.
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(ArgsOf(Api::SetupComm), std::vector<std::int64_t>{1200});
}

TEST_F(SerialTest, OpenTakesTheLowByteOfDataStopAndParityWords) {
    HANDLE handle = nullptr;
    // The baud rate is taken whole, but data bits, stop bits and parity each keep only their low
    // byte. 0x0107 gives 7, 0x0200 gives 0 and 0x0301 gives 1, and parity 1 sets fParity.
    ASSERT_EQ(PortOpen("COM1", LineSettings{65535, 0x0107, 0x0200, 0x0301}, 0x0303, &handle), 0);
    EXPECT_EQ(device->dcb.BaudRate, 65535u);
    EXPECT_EQ(device->dcb.ByteSize, 7);
    EXPECT_EQ(device->dcb.StopBits, 0);
    EXPECT_EQ(device->dcb.Parity, 1);
    EXPECT_EQ(device->dcb.fParity, 1u);
}

TEST_F(SerialTest, NullDeviceOpensWithoutTouchingItsStateWhateverTheFlags) {
    // NUL opens with only CreateFile, whatever the flags. fake::Reset runs between the rounds, so
    // each round's call list holds only its own open.
    for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x0303}}) {
        fake::Reset();
        HANDLE handle = nullptr;
        EXPECT_EQ(PortOpen("NUL", kLine, flags, &handle), 0);
        EXPECT_EQ(ApisCalled(), std::vector<Api>{Api::CreateFile});
        EXPECT_TRUE(fake::FindDevice("NUL")->open);
    }
}

TEST_F(SerialTest, NullDeviceNameIsCaseSensitive) {
    // The name check is exact, so "nul" is treated as a serial port. GetCommState fails on this
    // device that is no comm device, and the open returns 4 after closing the handle.
    fake::Device& lower = fake::AddDevice("nul");
    lower.isCommDevice = false;
    HANDLE handle = nullptr;
    EXPECT_EQ(PortOpen("nul", kLine, 0x0303, &handle), 4);
    EXPECT_EQ(fake::CountCalls(Api::GetCommState), 1);
    EXPECT_EQ(fake::CountCalls(Api::CloseHandle), 1);
    EXPECT_FALSE(lower.open);
}

// Flags 0 skip every setting call: the DCB stays the same byte for byte and the read constant
// keeps its 70 ms.
TEST_F(SerialTest, FlagsZeroKeepEverySettingOfTheDevice) {
    device->timeouts.ReadTotalTimeoutConstant = 70;
    const DCB before = device->dcb;
    HANDLE handle = nullptr;
    EXPECT_EQ(PortOpen("COM1", kLine, 0, &handle), 0);
    EXPECT_TRUE(device->open);
    EXPECT_EQ(ApisCalled(), (std::vector<Api>{Api::CreateFile, Api::GetCommState}));
    EXPECT_EQ(std::memcmp(&before, &device->dcb, sizeof before), 0);
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 70u);
}

// ---- Option flags: each group takes the first test that holds

struct FlagCase {
    // The flags passed to PortOpen and the five DCB fields expected after the open.
    std::uint16_t flags;
    DWORD dtr, rts, cts, dsrFlow, dsrSensitivity;
};

class OptionFlagsTest : public SerialTest, public ::testing::WithParamInterface<FlagCase> {};

// The device reports DTR and RTS as 0 and no flow control.
TEST_P(OptionFlagsTest, SetTheDcbFieldsOfTheirGroup) {
    // Within each group the first bit the driver tests decides, so a case with two bits of one
    // group shows which wins. 0x8001 gives DTR 1, not 2; 0x3000 gives RTS 2, not 3; 0x0030 sets
    // CTS flow only.
    const FlagCase& c = GetParam();
    HANDLE handle = nullptr;
    ASSERT_EQ(PortOpen("COM1", kLine, c.flags, &handle), 0);
    const DCB& dcb = device->dcb;
    EXPECT_EQ(dcb.fDtrControl, c.dtr);
    EXPECT_EQ(dcb.fRtsControl, c.rts);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.cts);
    EXPECT_EQ(dcb.fOutxDsrFlow, c.dsrFlow);
    EXPECT_EQ(dcb.fDsrSensitivity, c.dsrSensitivity);
}

INSTANTIATE_TEST_SUITE_P(Groups, OptionFlagsTest,
                         ::testing::Values(FlagCase{0x0303, 1, 1, 0, 0, 0},    // the stations' word
                                           FlagCase{0x0101, 1, 0, 0, 0, 0},    //
                                           FlagCase{0x8001, 1, 0, 0, 0, 0},    // DTR on wins over handshake
                                           FlagCase{0x8000, 2, 0, 0, 0, 0},    //
                                           FlagCase{0x3200, 0, 1, 0, 0, 0},    // RTS on wins
                                           FlagCase{0x3000, 0, 2, 0, 0, 0},    // handshake wins over toggle
                                           FlagCase{0x2000, 0, 3, 0, 0, 0},    //
                                           FlagCase{0x0030, 0, 0, 1, 0, 0},    // CTS flow wins
                                           FlagCase{0x4020, 0, 0, 0, 1, 0},    // DSR flow wins
                                           FlagCase{0x4000, 0, 0, 0, 0, 1},    //
                                           FlagCase{0x0CC4, 0, 0, 0, 0, 0}));  // bits nothing tests

// The flow group only ever sets flags. With 0x0020 the DSR flow flag is added, while the CTS flow
// and DSR sensitivity flags the device reported stay 1.
TEST_F(SerialTest, FlowGroupNeverClearsAFlagTheDeviceReported) {
    device->dcb.fOutxCtsFlow = 1;
    device->dcb.fDsrSensitivity = 1;
    HANDLE handle = nullptr;
    ASSERT_EQ(PortOpen("COM1", kLine, 0x0020, &handle), 0);
    EXPECT_EQ(device->dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(device->dcb.fOutxDsrFlow, 1u);
    EXPECT_EQ(device->dcb.fDsrSensitivity, 1u);
}

// The parity word passed in, fParity as the device reports it, and the Parity and fParity expected
// after the open.
struct ParityCase {
    std::uint16_t parity;
    DWORD reportedFParity;
    BYTE expectedParity;
    DWORD expectedFParity;
};

class ParityTest : public SerialTest, public ::testing::WithParamInterface<ParityCase> {};

TEST_P(ParityTest, NonZeroCodeSetsFParityZeroLeavesItAsRead) {
    const ParityCase& c = GetParam();
    device->dcb.fParity = c.reportedFParity;
    HANDLE handle = nullptr;
    ASSERT_EQ(PortOpen("COM1", LineSettings{9600, 8, 0, c.parity}, 0x0303, &handle), 0);
    EXPECT_EQ(device->dcb.Parity, c.expectedParity);
    EXPECT_EQ(device->dcb.fParity, c.expectedFParity);
}

// Parity 0 keeps fParity as the device reported it, 0 or 1, while parity 2 sets it to 1.
INSTANTIATE_TEST_SUITE_P(Codes, ParityTest,
                         ::testing::Values(ParityCase{0, 0, 0, 0}, ParityCase{0, 1, 0, 1}, ParityCase{2, 0, 2, 1}));

// ---- PortClose

TEST_F(SerialTest, CloseReturnsSevenWhenTheSystemRefuses) {
    HANDLE handle = OpenConfigured();
    // A refused close returns 7 and leaves the port open. The second close then succeeds, and only
    // then is the device closed.
    fake::FailNext(Api::CloseHandle);
    EXPECT_EQ(PortClose(handle), 7);
    EXPECT_EQ(PortClose(handle), 0);
    EXPECT_FALSE(device->open);
}

// ---- PortSetTimeout

struct TimeoutCase {
    // The read constant before the call in ms, the argument in tens of ms, the previous value
    // expected back in tens, the number of time-out writes, and the read constant after.
    DWORD previousMs;
    std::int32_t timeout;
    std::int32_t returned;
    int writes;
    DWORD finalMs;
};

class PortSetTimeoutTest : public SerialTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PortSetTimeoutTest, ReturnsThePreviousValueInTensOfMilliseconds) {
    const TimeoutCase& c = GetParam();
    HANDLE handle = OpenWithTimeout(c.previousMs);
    device->timeouts.ReadIntervalTimeout = 3;
    device->timeouts.WriteTotalTimeoutConstant = 4;
    // The previous constant comes back divided by 10 with the remainder dropped, and nothing is
    // written when the new value equals it. 1000 ms with 100 gives 100 and no write; 1005 ms reads
    // as 100 and 5 ms as 0.
    EXPECT_EQ(PortSetTimeout(handle, c.timeout), c.returned);
    EXPECT_EQ(fake::CountCalls(Api::SetCommTimeouts), c.writes);
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, c.finalMs);
    // The interval and write constants set just above survive, so only the read constant is
    // rewritten.
    EXPECT_EQ(device->timeouts.ReadIntervalTimeout, 3u);
    EXPECT_EQ(device->timeouts.WriteTotalTimeoutConstant, 4u);
}

INSTANTIATE_TEST_SUITE_P(Values, PortSetTimeoutTest,
                         ::testing::Values(TimeoutCase{1000, 100, 100, 0, 1000},  // already in force
                                           TimeoutCase{1000, 25, 100, 1, 250},    //
                                           TimeoutCase{5, 30, 0, 1, 300},         // below 10 ms reads as 0
                                           TimeoutCase{1005, 50, 100, 1, 500}));  // remainder dropped

TEST_F(SerialTest, SetTimeoutReturnsZeroWhenTimeOutsCannotBeReadOrWritten) {
    HANDLE handle = OpenWithTimeout(1000);
    fake::FailNext(Api::GetCommTimeouts);
    // A failed read of the time-outs returns 0 and writes nothing; a failed write also returns 0
    // and leaves the old 1000 ms. So 0 covers both an error and a previous time-out under 10 ms.
    EXPECT_EQ(PortSetTimeout(handle, 30), 0);
    EXPECT_EQ(fake::CountCalls(Api::SetCommTimeouts), 0);
    fake::FailNext(Api::SetCommTimeouts);
    EXPECT_EQ(PortSetTimeout(handle, 30), 0);
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 1000u);
}

// ---- PortFlushInput

TEST_F(SerialTest, FlushWithNothingWaitingReadsNothing) {
    // With nothing waiting, the status call alone decides: the time-out is neither changed nor
    // restored.
    HANDLE handle = OpenWithTimeout(300);
    const std::size_t before = fake::Calls().size();
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_EQ(fake::Calls().size(), before + 1);
    EXPECT_EQ(fake::Calls().back().api, Api::ClearCommError);
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 300u);
}

// How many bytes each ReadFile delivered, against the 512 each one asks for.
std::vector<std::size_t> DeliveredSizes() {
    std::vector<std::size_t> sizes;
    for (const fake::Call& call : fake::CallsOf(Api::ReadFile)) sizes.push_back(call.bytes.size());
    return sizes;
}

// Draining drops the read constant to 50 ms, reads 512-byte chunks until one comes back short,
// then restores the previous 300 ms. 1500 bytes arrive as 512, 512 and 476, and only the short
// last read waits out its 50 ms.
TEST_F(SerialTest, FlushDrainsIn512ByteChunksAt50MsAndRestoresTheTimeOut) {
    HANDLE handle = OpenWithTimeout(300);
    fake::Queue(*device, std::vector<std::uint8_t>(1500, 0x10));
    const std::uint64_t start = fake::Now();
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_EQ(DeliveredSizes(), (std::vector<std::size_t>{512, 512, 476}));
    EXPECT_EQ(ArgsOf(Api::ReadFile), (std::vector<std::int64_t>{512, 512, 512}));
    EXPECT_EQ(ArgsOf(Api::SetCommTimeouts), (std::vector<std::int64_t>{50, 300}));
    EXPECT_TRUE(device->input.empty());
    EXPECT_EQ(fake::Now() - start, 50u);  // the short last read waited the 50 ms
}

// A full chunk does not prove the input empty, so 512 queued bytes take a second read that returns
// 0.
TEST_F(SerialTest, FlushOfExactlyOneChunkReadsOnceMore) {
    HANDLE handle = OpenWithTimeout(300);
    fake::Queue(*device, std::vector<std::uint8_t>(512, 0));
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_EQ(DeliveredSizes(), (std::vector<std::size_t>{512, 0}));
}

// The saved value reads as 0 in tens of ms, as in the 5 ms PortSetTimeout case. No restoring write
// follows, so 50 ms stays in force.
TEST_F(SerialTest, FlushLeaves50MsWhenThePreviousTimeOutWasBelow10Ms) {
    HANDLE handle = OpenWithTimeout(5);
    fake::Queue(*device, {1, 2, 3});
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_EQ(ArgsOf(Api::SetCommTimeouts), std::vector<std::int64_t>{50});
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 50u);
}

// When the status cannot be read the drain runs anyway: the three bytes come in one short read and
// 300 ms is restored.
TEST_F(SerialTest, FlushDrainsWhenTheStatusCannotBeRead) {
    HANDLE handle = OpenWithTimeout(300);
    fake::Queue(*device, {1, 2, 3});
    fake::FailNext(Api::ClearCommError);
    EXPECT_EQ(PortFlushInput(handle), 0);
    EXPECT_EQ(DeliveredSizes(), std::vector<std::size_t>{3});
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 300u);
}

// A failed read ends the drain at once with 1, after a single read of the 600 queued bytes, and
// the time-out is still restored.
TEST_F(SerialTest, FlushReturnsOneWhenTheLastReadFailsAndStillRestores) {
    HANDLE handle = OpenWithTimeout(300);
    fake::Queue(*device, std::vector<std::uint8_t>(600, 0));
    fake::FailNext(Api::ReadFile);
    EXPECT_EQ(PortFlushInput(handle), 1);
    EXPECT_EQ(fake::CountCalls(Api::ReadFile), 1);
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, 300u);
}

// ---- PortWrite

TEST_F(SerialTest, WriteReportsTheBytesWritten) {
    HANDLE handle = OpenConfigured();
    const std::uint8_t frame[] = {0x10, 0x02, 0x03};
    std::uint32_t written = 99;
    // The written count is stored when a pointer is given, and a nullptr is accepted in its place.
    EXPECT_EQ(PortWrite(handle, frame, 3, &written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(device->output, (std::vector<std::uint8_t>{0x10, 0x02, 0x03}));
    EXPECT_EQ(PortWrite(handle, frame, 3, nullptr), 0);
}

TEST_F(SerialTest, ShortWriteReturnsTwoWithTheSmallerCount) {
    HANDLE handle = OpenConfigured();
    const std::uint8_t frame[] = {1, 2, 3, 4};
    std::uint32_t written = 99;
    fake::ShortWriteNext(1);
    // With one byte short, three of four written returns 2 and still reports the three.
    EXPECT_EQ(PortWrite(handle, frame, 4, &written), 2);
    EXPECT_EQ(written, 3u);
}

TEST_F(SerialTest, FailedWriteReturnsSevenAndLeavesTheCountAlone) {
    HANDLE handle = OpenConfigured();
    const std::uint8_t frame[] = {1};
    std::uint32_t written = 99;
    fake::FailNext(Api::WriteFile);
    // A failed WriteFile returns 7 and leaves the count as it was.
    EXPECT_EQ(PortWrite(handle, frame, 1, &written), 7);
    EXPECT_EQ(written, 99u);
}

// ---- PortRead

TEST_F(SerialTest, ReadCollectsThreeThenTwoBytes) {
    HANDLE handle = OpenWithTimeout(100);
    fake::Queue(*device, {1, 2, 3, 4, 5});
    // Caps the first ReadFile at three bytes, so PortRead asks again for the two still missing.
    // Each request asks for what is left, 5 and then 2.
    device->readCaps = {3};
    std::uint8_t buffer[5] = {};
    std::uint32_t received = 99;
    EXPECT_EQ(PortRead(handle, buffer, 5, &received), 0);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ArgsOf(Api::ReadFile), (std::vector<std::int64_t>{5, 2}));
}

TEST_F(SerialTest, ReadFailsWithSevenKeepingWhatCame) {
    HANDLE handle = OpenWithTimeout(100);
    fake::Queue(*device, {1, 2, 3});
    std::uint8_t buffer[5] = {};
    std::uint32_t received = 99;
    const std::uint64_t start = fake::Now();
    // Only three of five bytes are queued, so the second request, for the last two, times out. The
    // call returns 7 but reports the three it got; each request waits one 100 ms time-out, 200 ms
    // in all.
    EXPECT_EQ(PortRead(handle, buffer, 5, &received), 7);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(ArgsOf(Api::ReadFile), (std::vector<std::int64_t>{5, 2}));
    EXPECT_EQ(fake::Now() - start, 200u);  // each request waited one time-out
}

TEST_F(SerialTest, ReadOfZeroBytesStillAsksOnceAndFails) {
    HANDLE handle = OpenWithTimeout(100);
    std::uint8_t buffer[1] = {};
    std::uint32_t received = 99;
    // A request that delivers nothing ends the call with 7, even when nothing was asked for, and
    // reports 0 received.
    EXPECT_EQ(PortRead(handle, buffer, 0, &received), 7);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(ArgsOf(Api::ReadFile), std::vector<std::int64_t>{0});
}

TEST_F(SerialTest, ReadReturnsSevenWhenTheSystemCallFails) {
    HANDLE handle = OpenWithTimeout(100);
    fake::Queue(*device, {1, 2});
    device->readCaps = {1};
    std::uint8_t buffer[2] = {};
    std::uint32_t received = 99;
    ASSERT_EQ(PortRead(handle, buffer, 1, &received), 0);
    fake::FailNext(Api::ReadFile);
    // A failing ReadFile returns 7 and reports 0. The byte still queued is read by the next call,
    // which accepts a nullptr for the count.
    EXPECT_EQ(PortRead(handle, buffer, 1, &received), 7);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(PortRead(handle, buffer, 1, nullptr), 0);
}

// ---- PortBreak

TEST_F(SerialTest, BreakIsHeldForTheWholeDuration) {
    HANDLE handle = OpenConfigured();
    const std::uint64_t start = fake::Now();
    // The break is set at once, held by a Sleep for the full duration on the fake clock, then
    // cleared: 550 ms pass between the two calls.
    EXPECT_EQ(PortBreak(550, handle), 0);
    const auto set = fake::CallsOf(Api::SetCommBreak);
    const auto cleared = fake::CallsOf(Api::ClearCommBreak);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(set[0].atMs, start);
    EXPECT_EQ(cleared[0].atMs, start + 550);
    EXPECT_EQ(ArgsOf(Api::Sleep), std::vector<std::int64_t>{550});
    EXPECT_FALSE(device->breakOn);
}

TEST_F(SerialTest, BreakReturnsZeroEvenWhenTheBreakCallsFail) {
    HANDLE handle = OpenConfigured();
    fake::FailNext(Api::SetCommBreak);
    fake::FailNext(Api::ClearCommBreak);
    // The results of the set and clear calls are ignored: both fail, and the call still sleeps the
    // 2000 ms and returns 0.
    EXPECT_EQ(PortBreak(2000, handle), 0);
    EXPECT_EQ(ArgsOf(Api::Sleep), std::vector<std::int64_t>{2000});
}

}  // namespace
