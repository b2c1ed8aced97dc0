// Every platform call of a command made to fail in turn: for each n, the
// n-th call that can fail inside one lifecycle command (or a read or write
// of a started station) fails, and whatever the command then does, it must
// leave open no handle but the workspace's (and the one the system refused
// to close, which nobody can close), and answer with a code that the
// command may return.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/handle_field.h"
#include "base/workspace.h"
#include "driver_fixture.h"
#include "oxak7/hostkit/working_folder.h"
#include "oxak7/oxak7.h"
#include "scripted_plc.h"

namespace {

constexpr int kMostCallsOfOneCommand = 2000;

// One station on COM1 (a scripted PLC behind it) with COM2 beside it.
struct Station {
    // Prepare zeroes the workspace again with memset, so a portHandle of 0 reliably means that no
    // port was opened.
    oxak7::Workspace workspace{};
    std::unique_ptr<testplc::ScriptedPlc> plc;
    // Transfer points transfer.values here. As a member, the array outlives the OxaMain call that
    // reads or writes it.
    std::array<std::uint16_t, 4> values{};
    GateTransfer transfer{};

    // Every command goes to station 1 with the Station's own workspace; params is passed through
    // untouched and may be null.
    std::int32_t Run(std::uint32_t command, void* params = nullptr) {
        OxaRequest request{&workspace, command, 1, 0, params};
        return OxaMain(&request);
    }
    // strcpy needs a name that fits into portName with its NUL. The names used here are "COM1" and
    // "NUL".
    std::int32_t ColdStart(const char* name = "COM1") {
        StartParams params{};
        std::strcpy(params.portName, name);
        params.openFlag = 1;
        params.readTimeout = 10;
        params.line = LineSettings{9600, 8, 0, 2};
        return Run(OXA_COLD_START, &params);
    }
    // Asks for timeout 20 and a line unlike ColdStart's, so a successful change reconfigures the
    // device.
    std::int32_t ChangeOxaParams(const char* name) {
        ChangeParams params{};
        std::strcpy(params.portName, name);
        params.readTimeout = 20;
        params.line = LineSettings{19200, 7, 2, 1};
        return Run(OXA_CHANGE_OXA_PARAMS, &params);
    }
    // The block addresses db 10, matching the DbAddressReplies queued by AnswerReads and
    // AnswerWrites. values is refilled with 0x4242 each time, so a read's effect is not masked by
    // the previous run.
    std::int32_t Transfer(std::uint32_t command, std::int32_t wordCount) {
        transfer.dbNumber = 10;
        transfer.wordAddress = 2;
        transfer.bitNumber = -1;
        transfer.wordCount = wordCount;
        values.fill(0x4242);
        transfer.values = values.data();
        return Run(command, &transfer);
    }
    // Good answers for every attempt a read or a write may make.
    void AnswerReads() {
        // Replies are queued for five attempts, so a retry caused by an injected failure still
        // finds answers. Unused replies are dropped with the Station on the next Prepare.
        for (int attempt = 0; attempt < 5; ++attempt) {
            plc->Answer(testplc::DbAddressReplies(10, 0x0100));
            plc->Answer(testplc::ReadReplies({0x1234}));
        }
    }
    void AnswerWrites() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            plc->Answer(testplc::DbAddressReplies(10, 0x0100));
            plc->Answer(testplc::WriteReplies());
        }
    }
};

// One command under test: how to reach its starting state, how to issue it, and the set of result
// codes it is allowed to return.
struct SweepCase {
    const char* name;
    // ASSERT_EQ inside a void helper returns only from that helper; Prepare's caller detects this
    // through HasFatalFailure.
    void (*before)(Station&);  // brings the station to where the command starts, without failures
    std::int32_t (*command)(Station&);
    std::set<std::int32_t> results;  // what the command may answer
};

// Lets googletest print a case by its name instead of dumping its bytes.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

void Started(Station& s) { ASSERT_EQ(s.ColdStart(), OXA_DONE); }
void StartedAndClosed(Station& s) {
    ASSERT_EQ(s.ColdStart(), OXA_DONE);
    ASSERT_EQ(s.Run(OXA_CLOSE_COM), OXA_DONE);
}

// Each parameter runs the command once per n, with the n-th failable call failing.
class FaultSweep : public DriverTest, public ::testing::WithParamInterface<SweepCase> {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        folder_.emplace("oxak7-fault-sweep");
    }
    // Tears down in the reverse order of SetUp: the working folder goes before the driver fixture.
    void TearDown() override {
        folder_.reset();
        DriverTest::TearDown();
    }

    // A fresh fake and station, brought to the command's start.
    void Prepare() {
        // Resets the fake, the log and the ended flag. Without clearing the flag, an earlier
        // EndOxa run would leave every later run facing an ended driver.
        fake::Reset();
        testlog::Clear();
        oxak7::ClearEndedFlagForTests();
        station_ = std::make_unique<Station>();
        std::memset(&station_->workspace, 0, sizeof station_->workspace);
        station_->plc = std::make_unique<testplc::ScriptedPlc>(fake::AddDevice("COM1"));
        // COM2 exists for ChangeOxaParamsToAnotherPort; the other cases leave it closed.
        fake::AddDevice("COM2");
        // No failure is scheduled yet, because FailNthCall comes after Prepare, so `before` runs
        // on an unfailing platform.
        GetParam().before(*station_);
    }

    // The n-th call that can fail among the calls recorded from index `from` on.
    static const fake::Call* NthFailableCall(std::size_t from, int n) {
        const std::vector<fake::Call>& calls = fake::Calls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (calls[i].api == fake::Api::Sleep || calls[i].api == fake::Api::Clock) continue;
            if (--n == 0) return &calls[i];
        }
        return nullptr;
    }

    std::unique_ptr<Station> station_;
    std::optional<oxak7::hostkit::WorkingFolder> folder_;
};

TEST_P(FaultSweep, LeavesNoHandleOpenButTheWorkspacesAndAnswersACodeOfTheCommand) {
    const SweepCase& c = GetParam();
    int failed = 0;
    bool everyCallHadItsTurn = false;
    for (int n = 1; n <= kMostCallsOfOneCommand && !HasFatalFailure(); ++n) {
        Prepare();
        if (HasFatalFailure()) return;
        // Both counters are read after Prepare, so calls made by `before` are not part of n.
        const int madeBefore = fake::FailableCallsMade();
        const std::size_t recordedBefore = fake::Calls().size();
        fake::FailNthCall(n);
        const std::int32_t result = c.command(*station_);
        // The command made fewer than n failable calls, so nothing failed. Every n below this one
        // has failed one call, and the sweep is complete.
        if (fake::FailableCallsMade() - madeBefore < n) {
            everyCallHadItsTurn = true;  // the command made fewer calls than n: no call failed this time
            break;
        }
        ++failed;
        // Finds the injected call to name it in the trace and, for a CloseHandle, to read which
        // handle it was closing.
        const fake::Call* failing = NthFailableCall(recordedBefore, n);
        ASSERT_NE(failing, nullptr);
        SCOPED_TRACE(testing::Message() << "call " << n << " (" << fake::ApiName(failing->api) << ") failed");

        EXPECT_TRUE(c.results.count(result) == 1) << "result " << result;

        std::set<HANDLE> mayBeOpen;
        // The workspace's own handle may legitimately remain open.
        if (station_->workspace.portHandle != 0) mayBeOpen.insert(FieldToHandle(station_->workspace.portHandle));
        // A refused CloseHandle leaves its handle open; arg carries that handle's value.
        if (failing->api == fake::Api::CloseHandle)
            mayBeOpen.insert(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(failing->arg)));
        const std::vector<HANDLE> open = fake::OpenHandles();
        EXPECT_EQ(std::set<HANDLE>(open.begin(), open.end()), mayBeOpen);
        // The set comparison alone would hide a handle listed twice by OpenHandles, so the sizes
        // are compared as well.
        EXPECT_EQ(open.size(), mayBeOpen.size());
    }
    EXPECT_TRUE(everyCallHadItsTurn) << "more than " << kMostCallsOfOneCommand << " calls";
    EXPECT_GT(failed, 0) << "the command makes no call that can fail";
    // Records the number of injected failures as a property in the test report.
    RecordProperty("calls_failed_in_turn", failed);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultSweep,
    ::testing::Values(
        SweepCase{"ColdStart", [](Station&) {}, [](Station& s) { return s.ColdStart(); }, {OXA_DONE, OXA_NOT_DONE}},
        SweepCase{"ColdStartOnTheNullDevice",
                  [](Station&) {},
                  [](Station& s) { return s.ColdStart("NUL"); },
                  {OXA_DONE, OXA_NOT_DONE}},
        SweepCase{"WarmStart", Started, [](Station& s) { return s.Run(OXA_WARM_START); }, {OXA_DONE}},
        SweepCase{"CloseCom", Started, [](Station& s) { return s.Run(OXA_CLOSE_COM); }, {OXA_DONE, OXA_FAILED}},
        SweepCase{"EndOxa", Started, [](Station& s) { return s.Run(OXA_END_OXA); }, {OXA_DONE, OXA_FAILED}},
        SweepCase{
            "ReOpenCom", StartedAndClosed, [](Station& s) { return s.Run(OXA_REOPEN_COM); }, {OXA_DONE, OXA_FAILED}},
        SweepCase{"ReOpenComWhileOpen", Started, [](Station& s) { return s.Run(OXA_REOPEN_COM); }, {OXA_FAILED}},
        SweepCase{"ChangeOxaParamsToAnotherPort",
                  Started,
                  [](Station& s) { return s.ChangeOxaParams("COM2"); },
                  {OXA_DONE, OXA_FAILED}},
        SweepCase{"ChangeOxaParamsAfterCloseCom",
                  StartedAndClosed,
                  [](Station& s) { return s.ChangeOxaParams("COM1"); },
                  {OXA_DONE, OXA_FAILED}},
        SweepCase{"SingleRead",
                  [](Station& s) {
                      // Replies are queued only after the start, so the cold start does not
                      // consume them.
                      Started(s);
                      s.AnswerReads();
                  },
                  [](Station& s) { return s.Transfer(OXA_SINGLE_READ, 1); },
                  {OXA_DONE, OXA_FAILED}},
        SweepCase{"BlockRead",
                  [](Station& s) {
                      Started(s);
                      s.AnswerReads();
                  },
                  [](Station& s) { return s.Transfer(OXA_BLOCK_READ, 1); },
                  {OXA_DONE, OXA_FAILED}},
        SweepCase{"SingleWrite",
                  [](Station& s) {
                      Started(s);
                      s.AnswerWrites();
                  },
                  [](Station& s) { return s.Transfer(OXA_SINGLE_WRITE, 1); },
                  {OXA_DONE, OXA_FAILED}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
