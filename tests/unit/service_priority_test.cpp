// Both services when the thread's priority cannot be read: the thread is
// not raised, since it could not be given back what it had, and the
// operation runs all the same.
#include "service/read_service.h"
#include "service/write_service.h"
#include "service_fixture.h"

namespace {

struct UnreadablePriorityCase {
    const char* name;
    std::uint32_t command;
    std::string warning;
};

class UnreadablePriority : public ServiceTest, public ::testing::WithParamInterface<UnreadablePriorityCase> {};

TEST_P(UnreadablePriority, LeavesTheThreadAloneAndStillTransfers) {
    request.command = GetParam().command;
    values[1] = 0x1234;
    if (GetParam().command == OXA_SINGLE_READ) {
        ScriptGoodRead(0x0100, {0x0042});
    } else {
        ScriptBlockLookup(0x0100);
        plc->Answer(testplc::WriteReplies());
    }
    fake::FailNext(fake::Api::GetThreadPriority);

    EXPECT_EQ(OxaMain(&request), OXA_DONE);
    EXPECT_EQ(fake::CountCalls(fake::Api::SetThreadPriority), 0);
    EXPECT_EQ(fake::ThreadPriority(), kHostPriority);
    EXPECT_EQ(Log(), std::vector<std::string>{GetParam().warning});
}

INSTANTIATE_TEST_SUITE_P(
    Services, UnreadablePriority,
    ::testing::Values(UnreadablePriorityCase{"SingleRead", OXA_SINGLE_READ,
                                             "8 OXAK7> DoRead() warning! error setting priority, rc 0"},
                      UnreadablePriorityCase{"SingleWrite", OXA_SINGLE_WRITE,
                                             "8 OXAK7> DoWrite() warning! error setting priority"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
