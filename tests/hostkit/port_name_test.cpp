// The name the driver gets for a configured port: short names as they are,
// long ones (/dev/ttyUSB0, by-id links) followed to their device, looked up
// again when the adapter comes back under another name. Links to
// pseudo-terminals and to /dev/null stand for the adapters.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "held_pty.h"
#include "kit_fixture.h"
#include "oxak7/hostkit/port_name.h"

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

// A by-id folder of the test's own, with links as udev makes them.
class ById {
  public:
    ById() : root_(fs::temp_directory_path() / ("oxak7-by-id-" + std::to_string(getpid()))) {
        fs::create_directories(root_);
    }
    ~ById() { fs::remove_all(root_); }
    // Points the link `name` at `target`, replacing what it pointed at.
    std::string Link(const std::string& name, const std::string& target) const {
        const fs::path link = root_ / name;
        fs::remove(link);
        fs::create_symlink(target, link);
        return link.string();
    }
    std::string Path(const std::string& name) const { return (root_ / name).string(); }

  private:
    fs::path root_;
};

const std::string kAdapter = "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0";

// What a real pseudo-terminal's path gives: itself when it fits (/dev/pts/N
// up to N = 99), else a refusal that names it.
void ExpectPtyName(const DriverPortName& resolved, const std::string& ptyPath) {
    if (ptyPath.size() <= 11) {
        EXPECT_TRUE(resolved.ok()) << resolved.error;
        EXPECT_EQ(resolved.name, ptyPath);
    } else {
        EXPECT_EQ(resolved.problem, PortNameProblem::kTooLong);
        EXPECT_NE(resolved.error.find("leads to " + ptyPath), std::string::npos) << resolved.error;
    }
}

TEST(ResolveDriverPortName, ShortNamesPassAsTheyAre) {
    // Whatever they lead to, and whether or not it exists: the driver finds
    // the device as it always has.
    for (const std::string name : {"ttyUSB0", "COM1", "NUL", "./plc0", "/dev/pts/3", "/dev/ttyS0", "ttyUSB_long"}) {
        const DriverPortName resolved = ResolveDriverPortName(name);
        EXPECT_TRUE(resolved.ok()) << name << ": " << resolved.error;
        EXPECT_EQ(resolved.name, name);
    }
}

TEST(ResolveDriverPortName, DeviceInDevGoesByItsKernelName) {
    const ById byId;
    // /dev/null stands for /dev/ttyUSB0: a device directly in /dev.
    EXPECT_EQ(ResolveDriverPortName(byId.Link(kAdapter, "/dev/null")).name, "null");
    EXPECT_EQ(ResolveDriverPortName("/dev/../dev/null").name, "null");
    // A relative link is followed from where it lies.
    EXPECT_EQ(ResolveDriverPortName(byId.Link("relative-" + kAdapter, "../../dev/null")).name, "null");
}

TEST(ResolveDriverPortName, OtherDevicesByTheirRealPath) {
    const ById byId;
    const HeldPty pty;
    ExpectPtyName(ResolveDriverPortName(byId.Link(kAdapter, pty.Path())), pty.Path());
    // A link to a link.
    const std::string first = byId.Link("first-of-two-links-to-the-adapter", pty.Path());
    ExpectPtyName(ResolveDriverPortName(byId.Link("second-of-two-links-to-the-adapter", first)), pty.Path());
}

TEST(ResolveDriverPortName, FoundAgainAfterTheAdapterCameBackUnderAnotherName) {
    const ById byId;
    const HeldPty first;
    const std::string link = byId.Link(kAdapter, first.Path());
    ExpectPtyName(ResolveDriverPortName(link), first.Path());
    // Unplugged: udev removes the link.
    fs::remove(link);
    const DriverPortName gone = ResolveDriverPortName(link);
    EXPECT_EQ(gone.problem, PortNameProblem::kNoDevice);
    EXPECT_EQ(gone.error.rfind("no such device: " + link + " does not exist", 0), 0u) << gone.error;
    // Plugged in again, as another device.
    const HeldPty second;
    byId.Link(kAdapter, second.Path());
    ExpectPtyName(ResolveDriverPortName(link), second.Path());
}

TEST(ResolveDriverPortName, RefusesWhatCannotBeNamedInElevenCharacters) {
    const ById byId;
    const std::string file = byId.Path("a-file-with-a-long-name");
    std::ofstream(file) << "x";
    const DriverPortName tooLong = ResolveDriverPortName(byId.Link(kAdapter, file));
    EXPECT_EQ(tooLong.problem, PortNameProblem::kTooLong);
    EXPECT_EQ(tooLong.error, "port name '" + byId.Path(kAdapter) + "' leads to " + file +
                                 ", and no name of that device fits the driver's 11 characters");
    // A long name without '/' lies in /dev, as the driver looks it up.
    const DriverPortName missing = ResolveDriverPortName("ttyUSB_no_such_adapter");
    EXPECT_EQ(missing.problem, PortNameProblem::kNoDevice);
    EXPECT_EQ(missing.error.rfind("no such device: /dev/ttyUSB_no_such_adapter does not exist", 0), 0u)
        << missing.error;
    EXPECT_EQ(ResolveDriverPortName("").problem, PortNameProblem::kTooLong);
}

// The driver opens the resolved name: a station started through a long link
// to the simulator reads; the simulator is then started again on another
// pseudo-terminal, the link follows it, and the station opens the new name
// (ChangeOxaParams) and reads again.
class DriverPortNameTest : public KitTest {};

TEST_F(DriverPortNameTest, StationFollowsTheLinkToAnotherDevice) {
    auto plc = StartSimulator(0);
    const ById byId;
    const std::string link = byId.Link(kAdapter, plc->SlavePath());
    const DriverPortName first = ResolveDriverPortName(link);
    if (!first.ok()) GTEST_SKIP() << "SKIPPED: " << first.error << " (pseudo-terminal numbers above 99)";
    Station station(Driver(), 1);
    ASSERT_EQ(station.ColdStart(first.name, 50), OXA_DONE) << station.Log().Dump();
    std::uint16_t value = 0;
    ASSERT_EQ(station.ReadSingle(10, 6, -1, value), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(value, 0x1234);

    // Another pseudo-terminal comes up before the first goes, so that its
    // name differs, as ttyUSB1 after ttyUSB0.
    ASSERT_EQ(station.CloseCom(), OXA_DONE);
    auto again = StartSimulator(1);
    plc.reset();
    byId.Link(kAdapter, again->SlavePath());
    const DriverPortName second = ResolveDriverPortName(link);
    ASSERT_TRUE(second.ok()) << second.error;
    ASSERT_NE(second.name, first.name);
    ASSERT_EQ(station.ChangeOxaParams(second.name, 0, k9600_8E1), OXA_DONE) << station.Log().Dump();
    again->WriteBlockWord(10, 6, 0x4321);
    ASSERT_EQ(station.ReadSingle(10, 6, -1, value), OXA_DONE) << station.Log().Dump();
    EXPECT_EQ(value, 0x4321);
}

}  // namespace
}  // namespace oxak7::hostkit
