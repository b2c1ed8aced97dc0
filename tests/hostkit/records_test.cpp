// The records as a host fills them.
#include <gtest/gtest.h>

#include <cstring>

#include "oxak7/hostkit/records.h"

namespace oxak7::hostkit {
namespace {

// Each case gives a port text, whether PortNameFits accepts it, and the text expected in the
// portName field of both StartParams and ChangeParams: eleven characters are kept whole, and
// "/dev/ttyUSB0", twelve long, loses its final '0'.
TEST(Records, PortNamesFillTheFieldNulPaddedAndLongOnesAreCut) {
    struct Case {
        std::string port;
        bool fits;
        const char* field;
    };
    const Case cases[] = {
        {"COM1", true, "COM1"},
        {"", true, ""},
        {"/dev/ttyS10", true, "/dev/ttyS10"},    // 11 characters: the most
        {"/dev/ttyUSB0", false, "/dev/ttyUSB"},  // 12: cut to 11
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortNameFits(c.port), c.fits) << c.port;
        StartParams start = MakeStartParams(c.port, 10, k9600_8E1);
        EXPECT_STREQ(start.portName, c.field);
        // Every byte after the text up to OXA_PORT_NAME_SIZE must be NUL, so for "COM1" indices 4
        // onward are checked and the field carries no leftover bytes; the empty port checks the
        // whole field.
        for (std::size_t i = std::strlen(c.field); i < OXA_PORT_NAME_SIZE; ++i)
            EXPECT_EQ(start.portName[i], '\0') << c.port;
        ChangeParams change = MakeChangeParams(c.port, 10, k9600_8E1);
        EXPECT_STREQ(change.portName, c.field);
    }
}

TEST(Records, StartAndChangeParamsCarryTheirFields) {
    const LineSettings line{19200, 7, 2, 1};
    // A false fourth argument gives openFlag 0; left out, as checked below, it gives 1.
    const StartParams start = MakeStartParams("COM2", 30, line, false);
    EXPECT_EQ(start.openFlag, 0);
    EXPECT_EQ(start.readTimeout, 30);
    EXPECT_EQ(start.line.baudRate, 19200);
    EXPECT_EQ(start.line.dataBits, 7);
    // LineSettings{19200, 7, 2, 1} puts its third value in stopBits and its fourth in parity.
    EXPECT_EQ(start.line.stopBits, 2);
    EXPECT_EQ(start.line.parity, 1);
    EXPECT_EQ(MakeStartParams("COM2", 30, line).openFlag, 1);
    // A readTimeout of -1 reaches the record unchanged.
    const ChangeParams change = MakeChangeParams("COM3", -1, line);
    EXPECT_EQ(change.readTimeout, -1);
    EXPECT_EQ(change.line.parity, 1);
}

TEST(Records, TransfersAndAddressesCarryTheirFieldsAndNothingElse) {
    std::uint16_t values[2] = {};
    const GateTransfer transfer = MakeTransfer(10, 6, 3, values, 4);
    EXPECT_EQ(transfer.dbNumber, 10);
    EXPECT_EQ(transfer.wordAddress, 6);
    EXPECT_EQ(transfer.bitNumber, 3);
    EXPECT_EQ(transfer.wordCount, 4);
    EXPECT_EQ(transfer.values, values);
    // The OR of the six host fields is 0 only when each one is 0, so a single check covers them
    // all.
    EXPECT_EQ(transfer.host1 | transfer.host2 | transfer.host4 | transfer.host7 | transfer.host8 | transfer.host10, 0);
    // The text is compared by content, gateType and blockSize come from the second and third
    // arguments, and the fields a parser fills stay zero.
    const GateAddress address = MakeGateAddress("010006  ", 6, 12);
    EXPECT_STREQ(address.text, "010006  ");
    EXPECT_EQ(address.gateType, 6);
    EXPECT_EQ(address.blockSize, 12);
    EXPECT_EQ(address.dbNumber | address.wordAddress | address.bitNumber | address.host, 0);
}

}  // namespace
}  // namespace oxak7::hostkit
