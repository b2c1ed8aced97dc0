// OxaMain: the command table, the refusals and the ended flag.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "oxak7/oxak7.h"

namespace {

// Adds nothing to DriverTest, so every dispatch case runs with the same driver fixture, and its
// log and fake-call records start each case.
class DispatchTest : public DriverTest {};

struct EmptySlotCase {
    std::uint32_t command;
};

// The parameter is the raw command number, passed straight into the request's command field.
class EmptySlot : public DispatchTest, public ::testing::WithParamInterface<std::uint32_t> {};

// A code with no operation must give OXA_FAILED and nothing else: no log line, no call into the
// fake system layer, and the request record byte for byte as it was before the call.
TEST_P(EmptySlot, FailsWithoutLogOrEffect) {
    OxaRequest request{nullptr, GetParam(), 3, 77, nullptr};
    const OxaRequest before = request;
    EXPECT_EQ(OxaMain(&request), OXA_FAILED);
    EXPECT_TRUE(testlog::Lines().empty());
    EXPECT_TRUE(fake::Calls().empty());
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
}

// The codes run from zero through small numbers to the largest signed 32-bit value and all bits
// set, so both small codes and codes with the top bit set are refused the same way.
INSTANTIATE_TEST_SUITE_P(CodesWithoutOperation, EmptySlot,
                         ::testing::Values(0u, 8u, 9u, 16u, 17u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu));

// A block write gives OXA_NOT_DONE rather than OXA_FAILED; the 0xA5 fill shows that the parameter
// area is left unwritten.
TEST_F(DispatchTest, BlockWriteIsRefusedWithoutTouchingAnything) {
    std::uint8_t params[8];
    std::memset(params, 0xA5, sizeof params);
    OxaRequest request{nullptr, OXA_BLOCK_WRITE, 0, 0, params};
    EXPECT_EQ(OxaMain(&request), OXA_NOT_DONE);
    EXPECT_TRUE(testlog::Lines().empty());
    EXPECT_TRUE(fake::Calls().empty());
    for (std::uint8_t byte : params) EXPECT_EQ(byte, 0xA5);
}

// After EndDriver, each command gives OXA_DONE, even codes with no operation; GetOxaInfo (command
// 1 among them) leaves workspaceSize at the zero the info was built with, so no handler ran.
TEST_F(DispatchTest, AfterTheDriverEndedEveryRequestIsDoneAndDoesNothing) {
    oxak7::EndDriver();
    // Nothing may be read: a null request would crash if it were.
    for (std::uint32_t command : {0u, 1u, 5u, 7u, 10u, 14u, 16u, 17u, 0xFFFFFFFFu}) {
        DriverInfo info{};
        OxaRequest request{nullptr, command, 0, 0, &info};
        EXPECT_EQ(OxaMain(&request), OXA_DONE) << "command " << command;
        EXPECT_EQ(info.workspaceSize, 0) << "command " << command;
    }
    EXPECT_TRUE(testlog::Lines().empty());
    EXPECT_TRUE(fake::Calls().empty());
}

// EndOxa on one station's thread while another station's thread keeps
// asking: the other thread sees the end, and the two share the flag without
// a data race (the thread-sanitizer build runs this).
TEST_F(DispatchTest, AnotherStationsThreadSeesTheDriverEnd) {
    // The other thread sets asking only after its first refusal, so EndOxa goes out while requests
    // are already flowing; it is atomic because both threads touch it.
    std::atomic<bool> asking{false};
    // last and refusedBeforeEnd are written only by the other thread and read only after join,
    // which orders those reads after the writes.
    std::int32_t last = -1;
    long refusedBeforeEnd = 0;
    std::thread other([&] {
        OxaRequest request{nullptr, OXA_BLOCK_WRITE, 2, 0, nullptr};
        // If the end is never seen, the deadline stops the loop after 20 seconds with last still
        // OXA_NOT_DONE, and the final expectation fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            last = OxaMain(&request);
            if (last != OXA_NOT_DONE) break;
            ++refusedBeforeEnd;
            asking = true;
        }
    });
    while (!asking) std::this_thread::yield();
    oxak7::Workspace workspace{};  // no port open
    // EndOxa comes from station 1 while the other thread asks as station 2.
    OxaRequest end{&workspace, OXA_END_OXA, 1, 0, nullptr};
    EXPECT_EQ(OxaMain(&end), OXA_DONE);
    other.join();
    // A count above zero proves the end came while the other thread was already asking, not before
    // it started.
    EXPECT_GT(refusedBeforeEnd, 0);
    EXPECT_EQ(last, OXA_DONE) << "the other thread never saw the end";
}

TEST_F(DispatchTest, TheRequestRecordIsNeverWritten) {
    DriverInfo info{};
    // The station 1234 and the fourth field -5 are unusual values; GetOxaInfo answers only through
    // the params pointer.
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 1234, -5, &info};
    const OxaRequest before = request;
    EXPECT_EQ(OxaMain(&request), OXA_DONE);
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
}

}  // namespace
