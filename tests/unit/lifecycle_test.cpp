// The station lifecycle through OxaMain: ColdStart, WarmStart, CloseCom,
// EndOxa, ReOpenCom and ChangeOxaParams on the fake platform, with the
// workspace fields, the device's state and the exact log lines.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "entry/ended_flag.h"
#include "oxak7/hostkit/working_folder.h"
#include "oxak7/oxak7.h"

namespace {

using testlog::Line;
using Lines = std::vector<Line>;

// The log as "level: text", so that a mismatch prints readably.
std::vector<std::string> Shown(const Lines& lines) {
    // Formats each line as "level: text" so a mismatch shows every line on its own.
    std::vector<std::string> shown;
    for (const Line& line : lines) shown.push_back(std::to_string(line.level) + ": " + line.text);
    return shown;
}
// Compares the whole log, in order, against the expected lines.
#define EXPECT_LOG(expected) EXPECT_EQ(Shown(testlog::Lines()), Shown(expected))

// SetUp fills the workspace with this byte, so any field the driver leaves unwritten reads as
// 0xEE, or 0xEEEEEEEE for a 32-bit field.
constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::uint32_t kFirstHandle = 0x100;  // the fake hands out 0x100, 0x101, ...
// Two distinct line settings, so a test can tell which set the driver applied.
constexpr LineSettings kLine9600{9600, 8, 0, 2};
constexpr LineSettings kLine19200{19200, 7, 2, 1};

// Puts name into a 12-byte field: NUL-padded, or with no NUL at all when the
// name has 12 characters.
void FillName(char (&field)[OXA_PORT_NAME_SIZE], const char* name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, std::min(std::strlen(name), sizeof field));
}

// Trace lines have level 8 and alarms level 32.
Line Trace(const std::string& text) { return Line{8, text}; }
Line Alarm(const std::string& text) { return Line{32, text}; }

// memset zeroes padding and every byte that FillName and the assignments do not set, so no stack
// garbage reaches the driver.
StartParams Start(const char* name, std::int32_t openFlag, std::int32_t readTimeout, LineSettings line) {
    StartParams params;
    std::memset(&params, 0, sizeof params);
    FillName(params.portName, name);
    params.openFlag = openFlag;
    params.readTimeout = readTimeout;
    params.line = line;
    return params;
}

ChangeParams Change(const char* name, std::int32_t readTimeout, LineSettings line) {
    ChangeParams params;
    std::memset(&params, 0, sizeof params);
    FillName(params.portName, name);
    params.readTimeout = readTimeout;
    params.line = line;
    return params;
}

// Runs every case in an empty directory of its own, so that no
// initialization file lying about changes what ColdStart does.
class LifecycleTest : public DriverTest {
  protected:
    // The workspace is poisoned after the folder is created, so every test starts from the same
    // 0xEE pattern.
    void SetUp() override {
        DriverTest::SetUp();
        folder_.emplace("oxak7-lifecycle");
        std::memset(&workspace_, kUntouched, sizeof workspace_);
    }
    void TearDown() override {
        folder_.reset();
        DriverTest::TearDown();
    }

    // The tests use station 3 by default. It is the station that reads the OXAK703.INT written by
    // the first ColdStart test.
    std::int32_t Run(std::uint32_t command, void* params = nullptr, std::uint32_t station = 3) {
        OxaRequest request{&workspace_, command, station, 0, params};
        return OxaMain(&request);
    }
    std::int32_t ColdStart(StartParams params) { return Run(OXA_COLD_START, &params); }
    std::int32_t ChangeOxaParams(ChangeParams params) { return Run(OXA_CHANGE_OXA_PARAMS, &params); }

    // Opens COM1 at 9600 baud with a read time-out of 20 (200 ms) and starts
    // the log afresh.
    void StartOnCom1() {
        fake::AddDevice("COM1");
        ASSERT_EQ(ColdStart(Start("COM1", 1, 20, kLine9600)), OXA_DONE);
        // Pins the first handle to 0x100, which the logs print as 256; the next open is 0x101,
        // printed as 257.
        ASSERT_EQ(workspace_.portHandle, kFirstHandle);
        testlog::Clear();
    }

    std::string Name() const {
        // strnlen caps the length at 12, so a field holding no NUL is not read past its end.
        return std::string(workspace_.port.portName, strnlen(workspace_.port.portName, OXA_PORT_NAME_SIZE));
    }

    oxak7::Workspace workspace_;
    std::optional<oxak7::hostkit::WorkingFolder> folder_;
};

void ExpectLine(const LineSettings& actual, const LineSettings& expected) {
    EXPECT_EQ(actual.baudRate, expected.baudRate);
    EXPECT_EQ(actual.dataBits, expected.dataBits);
    EXPECT_EQ(actual.stopBits, expected.stopBits);
    EXPECT_EQ(actual.parity, expected.parity);
}

// The device as the driver configured it: line settings and read time-out.
void ExpectDevice(const std::string& name, const LineSettings& line, DWORD readTimeoutMs) {
    const fake::Device* device = fake::FindDevice(name);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->open) << name;
    EXPECT_EQ(device->dcb.BaudRate, line.baudRate) << name;
    EXPECT_EQ(device->dcb.ByteSize, line.dataBits) << name;
    EXPECT_EQ(device->dcb.StopBits, line.stopBits) << name;
    EXPECT_EQ(device->dcb.Parity, line.parity) << name;
    EXPECT_EQ(device->dcb.fDtrControl, DTR_CONTROL_ENABLE) << name;
    EXPECT_EQ(device->dcb.fRtsControl, RTS_CONTROL_ENABLE) << name;
    EXPECT_EQ(device->timeouts.ReadTotalTimeoutConstant, readTimeoutMs) << name;
}

// --- ColdStart -------------------------------------------------------------

TEST_F(LifecycleTest, ColdStartWithOpenFlagZeroLaysOutTheWorkspaceAndReOpenComUsesIt) {
    // The file is written into the test's empty folder, so its "IFG = 25" is the only
    // initialization the driver finds.
    std::ofstream("OXAK703.INT") << "IFG = 25\n";
    fake::AddDevice("COM2");

    // With openFlag 0, ColdStart only records the configuration and opens nothing; CreateFile
    // stays uncalled.
    EXPECT_EQ(ColdStart(Start("COM2", 0, 30, kLine19200)), OXA_DONE);
    EXPECT_EQ(workspace_.readTimeout, 30);
    EXPECT_EQ(workspace_.portHandle, 0u);
    EXPECT_EQ(Name(), "COM2");
    // The stored name is always NUL-terminated in its last byte.
    EXPECT_EQ(workspace_.port.portName[OXA_PORT_NAME_SIZE - 1], '\0');
    ExpectLine(workspace_.port.line, kLine19200);
    EXPECT_EQ(workspace_.port.optionFlags, 0x0303);
    EXPECT_EQ(workspace_.ifg, 25u);
    // The areas, the saved priority and the spare field stay as the host left them.
    EXPECT_EQ(workspace_.transmit[0], kUntouched);
    EXPECT_EQ(workspace_.receive[oxak7::kReceiveAreaSize - 1], kUntouched);
    EXPECT_EQ(workspace_.savedPriority, static_cast<std::int32_t>(0xEEEEEEEE));
    EXPECT_EQ(workspace_.spare, 0xEEEEEEEEu);
    EXPECT_LOG((Lines{Trace("OXAK7> ReadInitFile() Inter Frame Gap = 25")}));
    EXPECT_EQ(fake::CountCalls(fake::Api::CreateFile), 0);

    testlog::Clear();
    // ReOpenCom opens with the stored name, line and timeout: 30 units become 300 ms on COM2.
    EXPECT_EQ(Run(OXA_REOPEN_COM), OXA_DONE);
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
    ExpectDevice("COM2", kLine19200, 300);
    EXPECT_LOG((Lines{Trace("OXAK7> OpenCom() exited OK, file handle 256"), Trace("OXAK7> ReOpenCom() exited 0")}));
    // ReOpenCom does not discard pending input.
    EXPECT_EQ(fake::CountCalls(fake::Api::ClearCommError), 0);
}

// One outcome of a ColdStart with openFlag 1: setup, expected result, handle and log.
struct ColdStartCase {
    const char* label;
    const char* portName;
    std::function<void()> arrange;
    std::int32_t result;
    std::uint32_t handle;
    Lines lines;
};

class ColdStartOpening : public LifecycleTest, public ::testing::WithParamInterface<ColdStartCase> {};

TEST_P(ColdStartOpening, ResultHandleAndLog) {
    const ColdStartCase& c = GetParam();
    // arrange runs before ColdStart, so added devices and scheduled failures are already in place.
    c.arrange();
    EXPECT_EQ(ColdStart(Start(c.portName, 1, 20, kLine9600)), c.result);
    EXPECT_EQ(workspace_.portHandle, c.handle);
    EXPECT_EQ(Name(), c.portName);
    EXPECT_EQ(workspace_.port.optionFlags, 0x0303);
    EXPECT_EQ(workspace_.readTimeout, 20);
    // No initialization file exists in these cases, so the gap stays 0.
    EXPECT_EQ(workspace_.ifg, 0u);
    EXPECT_LOG(c.lines);
}

// 256 is kFirstHandle, 0x100, in decimal.
const Lines kCom1Opened{Trace("OXAK7> OpenCom() exited OK, file handle 256"),
                        Trace("OXAK7> ColdStart() port COM1 opened, file handle 256")};
const Lines kCom1NotOpened{Alarm("OXAK7> OpenCom() exited with error"),
                           Trace("OXAK7> ColdStart() unable to open COM1 port")};
const Lines kCom1OpenedNoTimeout{Trace("OXAK7> OpenCom() exited OK, file handle 256"),
                                 Trace("OXAK7> ColdStart() port COM1 opened, file handle 256"),
                                 Trace("OXAK7> ColdStart() warning, error setting timeout")};

// Each opening failure yields OXA_NOT_DONE with handle 0 and the same two log lines; only a failed
// read of the time-outs still returns OXA_DONE, with a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColdStartOpening,
    ::testing::Values(
        ColdStartCase{"Opened", "COM1", [] { fake::AddDevice("COM1"); }, OXA_DONE, kFirstHandle, kCom1Opened},
        ColdStartCase{"NoSuchDevice", "COM1", [] {}, OXA_NOT_DONE, 0, kCom1NotOpened},
        ColdStartCase{"DeviceInUse", "COM1", [] { fake::AddDevice("COM1").open = true; }, OXA_NOT_DONE, 0,
                      kCom1NotOpened},
        ColdStartCase{"NoCommunicationsDevice", "COM1", [] { fake::AddDevice("COM1").isCommDevice = false; },
                      OXA_NOT_DONE, 0, kCom1NotOpened},
        ColdStartCase{"StateRefused", "COM1",
                      [] {
                          // SetCommState fails after the device has been found, and the start is
                          // still reported as not done with no handle kept.
                          fake::AddDevice("COM1");
                          fake::FailNext(fake::Api::SetCommState);
                      },
                      OXA_NOT_DONE, 0, kCom1NotOpened},
        // The time-outs are read for the first time by the station's own setting.
        ColdStartCase{"TimeoutCannotBeRead", "COM1",
                      [] {
                          fake::AddDevice("COM1");
                          fake::FailNext(fake::Api::GetCommTimeouts);
                      },
                      OXA_DONE, kFirstHandle, kCom1OpenedNoTimeout},
        // The null device opens, but has no time-outs to set.
        ColdStartCase{"NullDevice", "NUL", [] {}, OXA_DONE, kFirstHandle,
                      Lines{Trace("OXAK7> OpenCom() exited OK, file handle 256"),
                            Trace("OXAK7> ColdStart() port NUL opened, file handle 256"),
                            Trace("OXAK7> ColdStart() warning, error setting timeout")}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LifecycleTest, ColdStartConfiguresTheDeviceAndDiscardsPendingInput) {
    fake::Device& com1 = fake::AddDevice("COM1");
    // Five bytes wait on COM1 before the start; a successful ColdStart leaves the input empty.
    fake::Queue(com1, {1, 2, 3, 4, 5});
    ASSERT_EQ(ColdStart(Start("COM1", 1, 20, kLine9600)), OXA_DONE);
    ExpectDevice("COM1", kLine9600, 200);
    EXPECT_TRUE(com1.input.empty());
}

// --- Port names that fill the whole 12-byte field --------------------------

TEST_F(LifecycleTest, AStartNameWithoutNulIsCutToElevenCharacters) {
    // The device is registered under the 11-character cut name, so the open succeeds only if the
    // driver cuts the name to 11.
    fake::AddDevice("ABCDEFGHIJK");
    StartParams params = Start("ABCDEFGHIJKL", 1, 20, kLine9600);
    // Checks the precondition: FillName left no NUL in the 12-byte field.
    ASSERT_EQ(std::memchr(params.portName, '\0', sizeof params.portName), nullptr);
    EXPECT_EQ(ColdStart(params), OXA_DONE);
    EXPECT_EQ(Name(), "ABCDEFGHIJK");
    // Byte 11 is the last of the field and holds the terminator the driver writes.
    EXPECT_EQ(workspace_.port.portName[11], '\0');
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
    EXPECT_LOG((Lines{Trace("OXAK7> OpenCom() exited OK, file handle 256"),
                      Trace("OXAK7> ColdStart() port ABCDEFGHIJK opened, file handle 256")}));
    ExpectLine(workspace_.port.line, kLine9600);
}

TEST_F(LifecycleTest, AStartNameWithoutNulThatCannotBeOpenedIsLoggedCut) {
    // No device exists, and the alarm and trace lines show the name already cut to 11 characters.
    StartParams params = Start("ABCDEFGHIJKL", 1, 20, kLine9600);
    EXPECT_EQ(ColdStart(params), OXA_NOT_DONE);
    EXPECT_LOG((Lines{Alarm("OXAK7> OpenCom() exited with error"),
                      Trace("OXAK7> ColdStart() unable to open ABCDEFGHIJK port")}));
}

TEST_F(LifecycleTest, AChangeNameWithoutNulIsCutAndComparedWithinTwelveBytes) {
    fake::AddDevice("ABCDEFGHIJK");
    ASSERT_EQ(ColdStart(Start("ABCDEFGHIJK", 1, 20, kLine9600)), OXA_DONE);
    testlog::Clear();
    // Cut to eleven characters the name is the one in use: no close, and the
    // second opening of the same device fails.
    ChangeParams params = Change("ABCDEFGHIJKL", 0, LineSettings{0, 0, 0, 0});
    params.readTimeout = 0x41414141;  // bytes that an unbounded copy would take as name
    // The change fails because the same device is already open; the workspace keeps its name and
    // handle.
    EXPECT_EQ(ChangeOxaParams(params), OXA_FAILED);
    EXPECT_EQ(Name(), "ABCDEFGHIJK");
    EXPECT_EQ(workspace_.port.portName[11], '\0');
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
    EXPECT_LOG((Lines{Alarm("OXAK7> OpenCom() exited with error"), Trace("OXAK7> ChangeOxaParams() exited 2")}));

    testlog::Clear();
    ASSERT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    // Once the port is closed, the same change opens the device under a new handle, 0x101.
    EXPECT_EQ(ChangeOxaParams(params), OXA_DONE);
    EXPECT_EQ(workspace_.portHandle, kFirstHandle + 1);
    EXPECT_TRUE(fake::FindDevice("ABCDEFGHIJK")->open);
}

TEST_F(LifecycleTest, BytesAfterTheNulOfAStartNameAreNotTakenOver) {
    fake::AddDevice("COM1");
    StartParams params = Start("COM1", 0, 20, kLine9600);
    // Writes Xs from byte 5 on, after the NUL at byte 4. Bytes 4 to 11 of the workspace name must
    // all stay zero.
    std::memcpy(params.portName + 5, "XXXXXXX", 7);
    EXPECT_EQ(ColdStart(params), OXA_DONE);
    for (int i = 4; i < OXA_PORT_NAME_SIZE; ++i) EXPECT_EQ(workspace_.port.portName[i], '\0') << i;
}

// --- WarmStart -------------------------------------------------------------

TEST_F(LifecycleTest, WarmStartHoldsABreakOfTwoSecondsOnAnOpenPort) {
    StartOnCom1();
    // fake::Now is the fake's clock, so the two-second break is measured without real waiting.
    const std::uint64_t start = fake::Now();
    EXPECT_EQ(Run(OXA_WARM_START), OXA_DONE);
    const auto set = fake::CallsOf(fake::Api::SetCommBreak);
    const auto clear = fake::CallsOf(fake::Api::ClearCommBreak);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(set[0].device, "COM1");
    EXPECT_EQ(set[0].atMs, start);
    // Break set at start and cleared 2000 ms later on the fake clock.
    EXPECT_EQ(clear[0].atMs, start + 2000);
    EXPECT_FALSE(fake::FindDevice("COM1")->breakOn);
    EXPECT_LOG((Lines{Trace("OXAK7> WarmStart()")}));
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
}

TEST_F(LifecycleTest, WarmStartWithoutAPortOnlyLogs) {
    // openFlag 0 leaves no port, so WarmStart neither sets a break nor sleeps, and the clock does
    // not move.
    ASSERT_EQ(ColdStart(Start("COM1", 0, 20, kLine9600)), OXA_DONE);
    const std::uint64_t start = fake::Now();
    EXPECT_EQ(Run(OXA_WARM_START), OXA_DONE);
    EXPECT_EQ(fake::CountCalls(fake::Api::SetCommBreak), 0);
    EXPECT_EQ(fake::CountCalls(fake::Api::Sleep), 0);
    EXPECT_EQ(fake::Now(), start);
    EXPECT_LOG((Lines{Trace("OXAK7> WarmStart()")}));
}

// --- CloseCom and EndOxa ---------------------------------------------------

TEST_F(LifecycleTest, CloseComTwiceClosesOnceAndLogsDoneBothTimes) {
    StartOnCom1();
    EXPECT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    EXPECT_EQ(workspace_.portHandle, 0u);
    EXPECT_FALSE(fake::FindDevice("COM1")->open);
    EXPECT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    // The second CloseCom finds handle 0 and makes no system call, yet logs the same line.
    EXPECT_EQ(fake::CountCalls(fake::Api::CloseHandle), 1);
    EXPECT_LOG((Lines{Trace("OXAK7> CloseCom() exited 0"), Trace("OXAK7> CloseCom() exited 0")}));
    // The configuration outlives the close.
    EXPECT_EQ(Name(), "COM1");
    EXPECT_EQ(workspace_.readTimeout, 20);
}

TEST_F(LifecycleTest, CloseComThatTheSystemRefusesKeepsTheHandle) {
    StartOnCom1();
    // CloseHandle is refused once: CloseCom returns OXA_FAILED and the workspace keeps the handle,
    // because the device is still open.
    fake::FailNext(fake::Api::CloseHandle);
    EXPECT_EQ(Run(OXA_CLOSE_COM), OXA_FAILED);
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
    EXPECT_TRUE(fake::FindDevice("COM1")->open);
    EXPECT_LOG((Lines{Trace("OXAK7> CloseCom() exited 2")}));
}

struct EndOxaCase {
    const char* label;
    bool portOpen;
    bool closeFails;
    std::int32_t result;
    Lines lines;
};

class EndOxaOutcome : public LifecycleTest, public ::testing::WithParamInterface<EndOxaCase> {};

// The driver counts as ended in every case, including when the close is refused.
TEST_P(EndOxaOutcome, EndsTheDriverWhateverTheClose) {
    const EndOxaCase& c = GetParam();
    if (c.portOpen) {
        StartOnCom1();
    } else {
        ASSERT_EQ(ColdStart(Start("COM1", 0, 20, kLine9600)), OXA_DONE);
        testlog::Clear();
    }
    if (c.closeFails) fake::FailNext(fake::Api::CloseHandle);

    EXPECT_EQ(Run(OXA_END_OXA), c.result);
    EXPECT_TRUE(oxak7::DriverEnded());
    EXPECT_LOG(c.lines);
    // A refused close leaves the handle in the workspace.
    EXPECT_EQ(workspace_.portHandle, c.closeFails ? kFirstHandle : 0u);

    // Ended: a second close is answered with 0 and does nothing.
    const int closes = fake::CountCalls(fake::Api::CloseHandle);
    EXPECT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    EXPECT_EQ(fake::CountCalls(fake::Api::CloseHandle), closes);
    EXPECT_EQ(testlog::Lines().size(), c.lines.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOxaOutcome,
    ::testing::Values(EndOxaCase{"PortClosed", true, false, OXA_DONE,
                                 Lines{Trace("OXAK7> CloseCom() exited 0"), Trace("OXAK7> EndOxa() exited, 0")}},
                      EndOxaCase{"NoPort", false, false, OXA_DONE,
                                 Lines{Trace("OXAK7> CloseCom() exited 0"), Trace("OXAK7> EndOxa() exited, 0")}},
                      EndOxaCase{"CloseRefused", true, true, OXA_FAILED,
                                 Lines{Trace("OXAK7> CloseCom() exited 2"), Trace("OXAK7> EndOxa() exited, 2")}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- ReOpenCom ---------------------------------------------------------------

TEST_F(LifecycleTest, ReOpenComWhileOpenFailsAndLeavesThePortAlone) {
    StartOnCom1();
    EXPECT_EQ(Run(OXA_REOPEN_COM), OXA_FAILED);
    EXPECT_EQ(workspace_.portHandle, kFirstHandle);
    EXPECT_TRUE(fake::FindDevice("COM1")->open);
    // With the port already open, ReOpenCom fails at the open, closes nothing, and logs both lines
    // as alarms.
    EXPECT_EQ(fake::CountCalls(fake::Api::CloseHandle), 0);
    EXPECT_EQ(testlog::Lines(),
              (Lines{Alarm("OXAK7> OpenCom() exited with error"), Alarm("OXAK7> ReOpenCom() exited 2")}));
}

TEST_F(LifecycleTest, ReOpenComAfterCloseComOpensAsConfigured) {
    StartOnCom1();
    ASSERT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    testlog::Clear();
    EXPECT_EQ(Run(OXA_REOPEN_COM), OXA_DONE);
    // The reopen gets the fake's second handle, 0x101, logged as 257.
    EXPECT_EQ(workspace_.portHandle, kFirstHandle + 1);
    ExpectDevice("COM1", kLine9600, 200);
    EXPECT_LOG((Lines{Trace("OXAK7> OpenCom() exited OK, file handle 257"), Trace("OXAK7> ReOpenCom() exited 0")}));
}

// --- ChangeOxaParams --------------------------------------------------------

struct ChangeCase {
    const char* label;
    bool closeFirst;  // CloseCom before the change
    bool closeFails;  // the close of the old port is refused
    ChangeParams params;
    std::int32_t result;
    std::uint32_t handle;      // the workspace's afterwards
    std::int32_t readTimeout;  // the workspace's afterwards
    LineSettings line;         // the workspace's afterwards
    Lines lines;
    // When null, no device is checked for configuration.
    const char* openDevice;  // configured as the workspace says, or null
    bool com1Open;
};

class ChangeOxaParamsOutcome : public LifecycleTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeOxaParamsOutcome, WorkspaceDevicesAndLog) {
    const ChangeCase& c = GetParam();
    // COM2 must exist before StartOnCom1 so that the changes to COM2 can open it.
    fake::AddDevice("COM2");
    StartOnCom1();
    if (c.closeFirst) {
        ASSERT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
        testlog::Clear();
    }
    if (c.closeFails) fake::FailNext(fake::Api::CloseHandle);

    EXPECT_EQ(ChangeOxaParams(c.params), c.result);
    // Reading params.portName as a C string relies on every case name being shorter than 12
    // characters.
    EXPECT_EQ(Name(), std::string(c.params.portName));
    EXPECT_EQ(workspace_.portHandle, c.handle);
    EXPECT_EQ(workspace_.readTimeout, c.readTimeout);
    ExpectLine(workspace_.port.line, c.line);
    EXPECT_EQ(workspace_.port.optionFlags, 0x0303);
    EXPECT_LOG(c.lines);
    // The expected device timeout is the workspace value times 10 ms.
    if (c.openDevice != nullptr) ExpectDevice(c.openDevice, c.line, static_cast<DWORD>(c.readTimeout) * 10);
    EXPECT_EQ(fake::FindDevice("COM1")->open, c.com1Open);
}

const LineSettings kNoLine{0, 5, 5, 5};  // a baud rate of 0 keeps all four words

// A different name closes COM1 first; the new port is opened even if that close is refused, and
// COM1 then stays open. The same name while open fails at the open. "com1" is another name, so
// COM1 is closed and the open fails. A timeout of -1 or 0 with baud 0 keeps 20 and kLine9600.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeOxaParamsOutcome,
    ::testing::Values(
        ChangeCase{"OtherNameWhileOpen", false, false, Change("COM2", 50, kLine19200), OXA_DONE, kFirstHandle + 1, 50,
                   kLine19200,
                   Lines{Trace("OXAK7> CloseCom() exited 0"), Trace("OXAK7> OpenCom() exited OK, file handle 257")},
                   "COM2", false},
        ChangeCase{"OtherNameWhileTheCloseIsRefused", false, true, Change("COM2", 50, kLine19200), OXA_DONE,
                   kFirstHandle + 1, 50, kLine19200,
                   Lines{Trace("OXAK7> CloseCom() exited 2"), Trace("OXAK7> OpenCom() exited OK, file handle 257")},
                   "COM2", true},
        // The port stays open with its old settings; the workspace already
        // holds the new ones.
        ChangeCase{"SameNameWhileOpen", false, false, Change("COM1", 50, kLine19200), OXA_FAILED, kFirstHandle, 50,
                   kLine19200,
                   Lines{Alarm("OXAK7> OpenCom() exited with error"), Trace("OXAK7> ChangeOxaParams() exited 2")},
                   nullptr, true},
        ChangeCase{"NameInOtherCaseIsAnotherName", false, false, Change("com1", 50, kLine19200), OXA_FAILED, 0, 50,
                   kLine19200,
                   Lines{Trace("OXAK7> CloseCom() exited 0"), Alarm("OXAK7> OpenCom() exited with error"),
                         Trace("OXAK7> ChangeOxaParams() exited 2")},
                   nullptr, false},
        ChangeCase{"AfterCloseComNewConfiguration", true, false, Change("COM1", 50, kLine19200), OXA_DONE,
                   kFirstHandle + 1, 50, kLine19200, Lines{Trace("OXAK7> OpenCom() exited OK, file handle 257")},
                   "COM1", true},
        ChangeCase{"AfterCloseComTimeoutMinusOneAndBaudZero", true, false, Change("COM2", -1, kNoLine), OXA_DONE,
                   kFirstHandle + 1, 20, kLine9600, Lines{Trace("OXAK7> OpenCom() exited OK, file handle 257")}, "COM2",
                   false},
        ChangeCase{"AfterCloseComTimeoutZeroAndBaudZero", true, false, Change("COM2", 0, kNoLine), OXA_DONE,
                   kFirstHandle + 1, 20, kLine9600, Lines{Trace("OXAK7> OpenCom() exited OK, file handle 257")}, "COM2",
                   false},
        ChangeCase{"AfterCloseComNoSuchDevice", true, false, Change("COM9", 50, kLine19200), OXA_FAILED, 0, 50,
                   kLine19200,
                   Lines{Alarm("OXAK7> OpenCom() exited with error"), Trace("OXAK7> ChangeOxaParams() exited 2")},
                   nullptr, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LifecycleTest, ChangeWithTheSameNameTakesEffectAfterCloseAndReOpen) {
    StartOnCom1();
    // With the same name, the change fails at the open while COM1 keeps its 9600 settings; only a
    // close followed by a reopen applies 19200 and a timeout of 50, that is 500 ms.
    ASSERT_EQ(ChangeOxaParams(Change("COM1", 50, kLine19200)), OXA_FAILED);
    ExpectDevice("COM1", kLine9600, 200);
    ASSERT_EQ(Run(OXA_CLOSE_COM), OXA_DONE);
    ASSERT_EQ(Run(OXA_REOPEN_COM), OXA_DONE);
    ExpectDevice("COM1", kLine19200, 500);
}

}  // namespace
