// GetOxaInfo: every field, the two constant texts, and the workspace record.
#include <cstddef>
#include <cstring>
#include <string>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "oxak7/oxak7.h"

namespace {

// Ask sends GetOxaInfo with a null workspace, so the answer describes the driver alone, not a
// station.
class DriverInfoTest : public DriverTest {
  protected:
    DriverInfo Ask() {
        DriverInfo info;
        // 0xEE in every byte makes any field the driver leaves unfilled show that pattern instead
        // of a plausible zero.
        std::memset(&info, 0xEE, sizeof info);
        OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
        EXPECT_EQ(OxaMain(&request), OXA_DONE);
        return info;
    }
};

// Three rows joined by the byte 0x0A after two leading bytes: the top and bottom rows are a
// 72-byte rule between corner bytes, the middle row is a 72-byte text between side bytes, giving 2
// + 74 + 1 + 74 + 1 + 74 = 226 bytes.
std::string ExpectedBanner() {
    const std::string rule(72, '\xCD');
    return std::string("\x08\x0A") + "\xC9" + rule + "\xBB\x0A" + "\xBA" +
           "  OXAK7: Siemens S5 135-U        PLC, through programming port (32-bit) " + "\xBA\x0A" + "\xC8" + rule +
           "\xBC";
}

// workspaceSize 596 matches sizeof(Workspace) below, the room a host must give each station; the
// call logs one level-8 exit line and makes no system call.
TEST_F(DriverInfoTest, FillsEveryFieldWithANullWorkspace) {
    const DriverInfo info = Ask();
    EXPECT_EQ(info.firstFixed, 70);
    EXPECT_STREQ(info.controllerName, "Siemens S5 135-U ");
    EXPECT_EQ(info.workspaceSize, 596);
    EXPECT_EQ(info.secondFixed, 4);
    EXPECT_EQ(info.defaultBaudRate, 9600);
    EXPECT_EQ(info.defaultDataBits, 8);
    EXPECT_EQ(info.defaultParity, 2);
    EXPECT_EQ(info.defaultStopBits, 0);
    EXPECT_EQ(info.thirdFixed, 1);
    EXPECT_EQ(testlog::Lines(), (std::vector<testlog::Line>{{8, "OXAK7> GetOxaInfo() exited"}}));
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(DriverInfoTest, BannerIsTheCodePage437BoxByteForByte) {
    const DriverInfo info = Ask();
    const std::string banner(info.banner);
    EXPECT_EQ(banner.size(), 226u);
    EXPECT_EQ(banner, ExpectedBanner());
    // The last byte 0xBC coming right before the terminator shows that nothing follows the bottom
    // corner.
    EXPECT_EQ(static_cast<unsigned char>(banner.back()), 0xBC);
}

// EXPECT_EQ on the two text fields compares their addresses, so it holds only if each call hands
// out the same text storage rather than a fresh copy.
TEST_F(DriverInfoTest, HandsOutTheSameTextsEveryCall) {
    const DriverInfo first = Ask();
    const DriverInfo second = Ask();
    EXPECT_EQ(first.controllerName, second.controllerName);
    EXPECT_EQ(first.banner, second.banner);
    EXPECT_EQ(testlog::Lines().size(), 2u);
}

// The offsets fix the record's bytes: port takes 8 to 30, with line at 12 and optionFlags at 20
// inside it; transmit has 32 bytes up to receive, receive has 522 up to ifg, and spare has the
// last 4.
TEST(WorkspaceRecord, FieldsSitWhereHostsExpectThem) {
    using oxak7::Workspace;
    EXPECT_EQ(sizeof(Workspace), 596u);
    EXPECT_EQ(offsetof(Workspace, readTimeout), 0u);
    EXPECT_EQ(offsetof(Workspace, portHandle), 4u);
    EXPECT_EQ(offsetof(Workspace, port), 8u);
    EXPECT_EQ(offsetof(Workspace, port) + offsetof(oxak7::PortConfig, line), 20u);
    EXPECT_EQ(offsetof(Workspace, port) + offsetof(oxak7::PortConfig, optionFlags), 28u);
    EXPECT_EQ(offsetof(Workspace, transmit), 30u);
    EXPECT_EQ(offsetof(Workspace, receive), 62u);
    EXPECT_EQ(offsetof(Workspace, ifg), 584u);
    EXPECT_EQ(offsetof(Workspace, savedPriority), 588u);
    EXPECT_EQ(offsetof(Workspace, spare), 592u);
}

}  // namespace
