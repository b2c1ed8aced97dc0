// The command line's own conversions, where an off-by-one would go unseen
// in a run against the simulator.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>

#include <string>

#include "cp437.h"
#include "gate.h"
#include "line_options.h"

namespace {

using namespace oxak7::cli;

// Test names from the case's text: letters and digits kept, others as '_'.
std::string NameOf(const std::string& text, std::size_t index) {
  // The index prefix keeps names unique and never empty, as gtest requires: the empty text at
  // index 5 becomes "case5_". "010020" and "010020  " would otherwise clash as "010020" and
  // "010020__" only by luck.
  std::string name = "case" + std::to_string(index) + "_";
  // The cast to unsigned char is needed because std::isalnum is undefined for negative char
  // values. For example, a space or 'x' in "010020  xyz" passes through this test, and the space
  // becomes '_'.
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

TEST(Cp437, UpperHalfMatchesTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  // Only the upper half, 0x80 to 0xFF, is compared with the system converter. Each byte goes
  // through iconv on its own, and the result must match Cp437ToUtf8 byte for byte.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = 1;
    // Eight output bytes are more than one converted character needs. `sizeof out - outLeft` is
    // then the count iconv actually wrote.
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1));
    EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(byte))), std::string(out, sizeof out - outLeft))
        << "byte 0x" << std::hex << byte;
  }
  iconv_close(converter);
}

struct TimeoutCase {
  unsigned ms;
  int32_t units;
};
class TimeoutUnitsTest : public ::testing::TestWithParam<TimeoutCase> {};
// The table pins a rounding up to whole 10 ms units: 9 gives 1, 10 gives 1, 11 gives 2, and 501
// gives 51.
TEST_P(TimeoutUnitsTest, RoundsUpToTenMilliseconds) { EXPECT_EQ(TimeoutUnits(GetParam().ms), GetParam().units); }
INSTANTIATE_TEST_SUITE_P(Table, TimeoutUnitsTest,
                         ::testing::Values(TimeoutCase{1, 1}, TimeoutCase{9, 1}, TimeoutCase{10, 1}, TimeoutCase{11, 2},
                                           TimeoutCase{500, 50}, TimeoutCase{501, 51}),
                         [](const auto& info) { return "ms" + std::to_string(info.param.ms); });

struct NamesBitCase {
  std::string text;
  bool bit;
};
class NamesBitTest : public ::testing::TestWithParam<NamesBitCase> {};
TEST_P(NamesBitTest, DecidesAsTheDriverDoes) {
  // The table sets look-alike texts side by side. "010020 5" names a bit while "010020  xyz" does
  // not, and six digits followed only by spaces name no bit.
  EXPECT_EQ(NamesBit(GetParam().text), GetParam().bit) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(Table, NamesBitTest,
                         ::testing::Values(NamesBitCase{"010020", false}, NamesBitCase{"010020  ", false},
                                           NamesBitCase{"0100201", true}, NamesBitCase{"010020 5", true},
                                           NamesBitCase{"01002000", true}, NamesBitCase{"", false},
                                           NamesBitCase{"010020  xyz", false}),
                         [](const auto& info) { return NameOf(info.param.text, info.index); });

TEST(LineOptions, DefaultsComeFromTheDriverAndOptionsOverrideThem) {
  DriverInfo info{};
  info.defaultBaudRate = 9600;
  info.defaultDataBits = 8;
  info.defaultParity = 2;    // parity code
  info.defaultStopBits = 0;  // stop-bits code
  StartParams params{};
  std::string error;
  // With default LineOptions, every line setting comes from DriverInfo. Parity code 2 with
  // stop-bits code 0 is described as "8E1".
  ASSERT_TRUE(MakeStartParams(LineOptions{}, info, "COM1", params, error)) << error;
  EXPECT_EQ(DescribeLine(params.line), "9600 baud 8E1");
  EXPECT_EQ(params.line.parity, 2);
  EXPECT_EQ(params.line.stopBits, 0);
  EXPECT_EQ(params.openFlag, 1);
  EXPECT_EQ(params.readTimeout, 50);

  // The second call reuses `params` and `error`, so each expectation below must come from this
  // call's options overriding the driver defaults. "odd" becomes parity code 1 and "1.5" becomes
  // stop-bits code 1.
  LineOptions options;
  options.baud = 19200;
  options.dataBits = 7;
  options.parity = "odd";
  options.stopBits = "1.5";
  ASSERT_TRUE(MakeStartParams(options, info, "ttyUSB0", params, error)) << error;
  EXPECT_EQ(params.line.baudRate, 19200);
  EXPECT_EQ(params.line.dataBits, 7);
  EXPECT_EQ(params.line.parity, 1);
  EXPECT_EQ(params.line.stopBits, 1);
  EXPECT_STREQ(params.portName, "ttyUSB0");

  // This port name is refused even with default options, and 70000 baud is refused where 19200 was
  // accepted.
  EXPECT_FALSE(MakeStartParams(LineOptions{}, info, "/dev/ttyUSB10", params, error));
  options.baud = 70000;
  EXPECT_FALSE(MakeStartParams(options, info, "COM1", params, error));
}

}  // namespace
