// What a user sees for bad input (the exit code and the words on stderr),
// and the S5 data formats through the program: text to words and back on
// a write, words to text on a read, at the edges of each format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using clitest::RunTool;
using clitest::ToolResult;

struct BadInput {
  std::string name;
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> errTexts;  // each must appear on stderr
};

std::ostream& operator<<(std::ostream& os, const BadInput& c) { return os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, ExitCodeAndWords) {
  const BadInput& c = GetParam();
  const ToolResult result = RunTool(c.args, {"LC_ALL=C.UTF-8"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, c.exitCode) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  for (const auto& text : c.errTexts) {
    EXPECT_NE(result.err.find(text), std::string::npos) << "stderr lacks '" << text << "':\n" << result.err;
  }
  // Every complaint is the program's own line.
  EXPECT_EQ(result.err.find("Run with --help"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        // Usage (2): refused before the driver sees anything.
        BadInput{"empty_port", {"--port", "", "write", "001000", "7"}, 2, {"oxak7: --port '' refused"}},
        BadInput{"seven_digits",
                 {"read", "0010051"},
                 2,
                 {"oxak7: address '0010051' refused: 7 digits: expected 6 or 8 digits"}},
        BadInput{"digits_and_letters",
                 {"read", "01000012abc"},
                 2,
                 {"address '01000012abc' refused: expected 6 or 8 digits"}},
        BadInput{"blank_in_address", {"read", "0100 00"}, 2, {"blanks are not allowed in an address"}},
        BadInput{"range_backwards", {"read", "DB10.DW5-3"}, 2, {"range DW5-3 ends before it starts"}},
        BadInput{"write_to_range", {"write", "DB1.DW0-3", "1"}, 2, {"write takes one word or bit, not a range"}},
        BadInput{"unknown_format",
                 {"read", "-f", "KQ", "010000"},
                 2,
                 {"oxak7: --format: 'KQ' is not one of default, KH, KF"}},
        BadInput{"unknown_output",
                 {"read", "-o", "xml", "010000"},
                 2,
                 {"oxak7: --output: 'xml' is not one of table, csv, json"}},
        BadInput{"timeout_zero",
                 {"--timeout", "0", "read", "010000"},
                 2,
                 {"oxak7: --timeout: '0' is not a whole number from 1 to 600000", "oxak7: see: oxak7 read --help"}},
        BadInput{
            "block_not_a_number", {"read", "--block", "x", "010000"}, 2, {"'x' is not a whole number from 1 to 65535"}},
        BadInput{"interval_negative",
                 {"watch", "--interval", "-5", "010000"},
                 2,
                 {"'-5' is not a whole number from 0 to 3600000"}},
        BadInput{"stop_bits_one_and_a_half", {"--stop-bits", "1.5", "read", "010000"}, 2, {"'1.5' is not one of 1, 2"}},
        BadInput{"unknown_option", {"read", "--frobnicate", "010000"}, 2, {"oxak7: ", "--frobnicate"}},
        BadInput{"kf_too_big",
                 {"write", "-f", "KF", "DB1.DW0", "32768"},
                 2,
                 {"bad value '32768': KF takes -32768 to 32767"}},
        BadInput{"kh_five_digits", {"write", "-f", "KH", "DB1.DW0", "12345"}, 2, {"KH takes 1 to 4 hex digits"}},
        BadInput{"kt_count_too_big", {"write", "-f", "KT", "DB1.DW0", "1000.1"}, 2, {"KT takes count.base"}},
        BadInput{"kz_too_big", {"write", "-f", "KZ", "DB1.DW0", "1000"}, 2, {"KZ takes 0 to 999"}},
        BadInput{"kg_too_big", {"write", "-f", "KG", "DB1.DW0", "1e39"}, 2, {"bad value '1e39'"}},
        BadInput{"bit_value_with_format", {"write", "-f", "KF", "DB1.D0.1", "-1"}, 2, {"a bit address takes 0 or 1"}},
        BadInput{"log_not_writable",
                 {"watch", "--log", "/nonexistent/w.csv", "-c", "1", "010000"},
                 2,
                 {"cannot append to the log file '/nonexistent/w.csv'"}},
        // Address refused (3): the rule in plain words, beside the driver's line for its own texts.
        BadInput{"db_out_of_range",
                 {"read", "DB256.DW0"},
                 3,
                 {"address 'DB256.DW0' refused: DB 256 is out of range: DB 0 to 255"}},
        BadInput{"word_out_of_range", {"read", "DB10.DW255"}, 3, {"word 255 is out of range: word 0 to 254"}},
        BadInput{"bit_out_of_range", {"read", "DB10.D6.16"}, 3, {"bit 16 is out of range: bit 0 to 15"}},
        BadInput{"driver_text_word_out_of_range",
                 {"read", "01025500"},
                 3,
                 {"word 255 is out of range: word 0 to 254", "[8] OXAK7> Parse() Illegal nibble address"}},
        BadInput{"kg_past_word_254",
                 {"read", "-f", "KG", "DB10.DW254"},
                 3,
                 {"KG: a value of 2 words at word 254 needs word 255: word 0 to 254"}},
        // A block the PLC does not have (4).
        BadInput{"db_not_in_plc", {"--timeout", "20", "read", "DB99.DW0"}, 4, {"oxak7: DB 99 is not in the PLC"}}),
    [](const auto& info) { return info.param.name; });

TEST(Version, IsTheProjectVersion) {
  const ToolResult result = RunTool({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string("oxak7 ") + OXAK7_VERSION + "\n");
}

// Text to words and back: `write -f F --verify` shows the words it wrote
// and the value read back. The words are derived by hand from each
// format's rule (BCD digits, two's complement, KG's exponent byte and
// 24-bit mantissa: 1.0 = 0.5 x 2^1, so e = 1 and m = 0.5 x 2^23 = 0x400000).
struct WriteCase {
  std::string name;
  std::string format;
  std::string text;
  std::string raw;       // the words written, in hex
  std::string readBack;  // the value read back
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.name; }

class FormatWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FormatWriteTest, TextToWordsAndBack) {
  const WriteCase& c = GetParam();
  const ToolResult result = RunTool({"write", "-f", c.format, "DB1.DW10", c.text, "--verify"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("  written " + c.readBack + "  raw " + c.raw + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  read back " + c.readBack + "\n"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, FormatWriteTest,
    ::testing::Values(
        WriteCase{"default_minus_2", "default", "-2", "FFFE", "65534 0xFFFE"},
        WriteCase{"default_top", "default", "0xFFFF", "FFFF", "65535 0xFFFF"},
        WriteCase{"kh_top", "KH", "FFFF", "FFFF", "FFFF"}, WriteCase{"kh_short", "kh", "a", "000A", "000A"},
        WriteCase{"kf_lowest", "KF", "-32768", "8000", "-32768"},
        WriteCase{"kf_highest", "KF", "32767", "7FFF", "32767"}, WriteCase{"kf_minus_1", "KF", "-1", "FFFF", "-1"},
        WriteCase{"km_outer_bits", "KM", "1000000000000001", "8001", "10000000 00000001"},
        WriteCase{"ky_high_byte", "KY", "255,0", "FF00", "255,0"},
        WriteCase{"ky_low_byte", "KY", "0,255", "00FF", "0,255"}, WriteCase{"kc_letters", "KC", "AB", "4142", "AB"},
        WriteCase{"kc_escaped_byte", "KC", "\\x01Z", "015A", "\\x01Z"},
        WriteCase{"kt_top", "KT", "999.3", "3999", "999.3"}, WriteCase{"kt_short_count", "KT", "5.2", "2005", "005.2"},
        WriteCase{"kt_zero", "KT", "0.0", "0000", "000.0"}, WriteCase{"kz_top", "KZ", "999", "0999", "999"},
        WriteCase{"kz_zero", "KZ", "0", "0000", "000"}, WriteCase{"kg_one", "KG", "1", "0140 0000", "1"},
        WriteCase{"kg_minus_one", "KG", "-1", "01C0 0000", "-1"},      // m = -0x400000 = 0xC00000
        WriteCase{"kg_half", "KG", "0.5", "0040 0000", "0.5"},         // 0.5 x 2^0
        WriteCase{"kg_minus_1_5", "KG", "-1.5", "01A0 0000", "-1.5"},  // -0.75 x 2^1, m = 0xA00000
        WriteCase{"kg_zero", "KG", "0", "8000 0000", "0"}),
    [](const auto& info) { return info.param.name; });

// Words to text on a read, from the built-in image: DB10 word 6 is 0x1234,
// word 7 0xFFFF. The JSON line carries the text and the number.
struct ReadCase {
  std::string name;
  std::string format;
  std::string address;
  std::string value;   // "value" as JSON writes it
  std::string number;  // "number" as JSON writes it
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class FormatReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FormatReadTest, WordsToText) {
  const ReadCase& c = GetParam();
  const ToolResult result = RunTool({"read", "-o", "json", "-f", c.format, c.address});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("\"value\":" + c.value + ",\"number\":" + c.number + ","), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Image, FormatReadTest,
    ::testing::Values(ReadCase{"default", "default", "DB10.DW6", "\"4660 0x1234\"", "4660.0"},
                      ReadCase{"kh", "KH", "DB10.DW6", "\"1234\"", "4660.0"},
                      ReadCase{"kf_positive", "KF", "DB10.DW6", "\"4660\"", "4660.0"},
                      ReadCase{"kf_negative", "KF", "DB10.DW7", "\"-1\"", "-1.0"},
                      ReadCase{"km", "KM", "DB10.DW6", "\"00010010 00110100\"", "4660.0"},
                      ReadCase{"ky", "KY", "DB10.DW6", "\"18,52\"", "4660.0"},
                      ReadCase{"kc_with_a_control_byte", "KC", "DB10.DW6", "\"\\\\x124\"", "4660.0"},
                      // 0x1234: base 1 (0.1 s), count 234: 23.4 s.
                      ReadCase{"kt", "KT", "DB10.DW6", "\"234.1\"", "23.4"},
                      ReadCase{"kz", "KZ", "DB10.DW6", "\"234\"", "234.0"},
                      // 0xFFF is not BCD: the reason instead of a value, no number.
                      ReadCase{"kz_not_bcd", "KZ", "DB10.DW7",
                               "\"? FFFF is not a KZ value: digit F is not BCD (0 to 9)\"", "null"},
                      // 0x1234 0xFFFF: e = 0x12 = 18, m = 0x34FFFF = 3473407; 3473407 / 2^23 x 2^18 = 108543.96875,
                      // shown in 7 digits; the number is exact.
                      ReadCase{"kg", "KG", "DB10.DW6", "\"108544\"", "108543.96875"},
                      ReadCase{"bit_ignores_format", "KF", "DB10.D6.4", "\"1\"", "1.0"}),
    [](const auto& info) { return info.param.name; });

// Machine-readable outputs keep their columns; a bit row has the word row's.
TEST(Outputs, CsvHeaderAndQuotedFields) {
  const ToolResult result = RunTool({"read", "-o", "csv", "-f", "KY", "DB10.DW6", "DB10.D6.4"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(result.out.rfind("time,round,address,gate,format,value,raw,quality\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find(",,DB10.DW6,DB10.DW6,KY,\"18,52\",1234,good\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(",,DB10.D6.4,DB10.D6.4,bit,1,1,good\n"), std::string::npos) << result.out;
}

// A KC value that a spreadsheet would take for a formula ("=1", "@A") is
// marked as text in CSV (JSON and the table carry it as it is).
TEST(Outputs, CsvMarksFormulaStartsAsText) {
  const std::string image = ::testing::TempDir() + "oxak7-formula.img";
  std::ofstream(image) << "DB3 @0x0300 len 4\nDB3.0 = 0x3D31 0x4041 0x4142\n";
  const ToolResult csv = RunTool({"--sim-image", image, "read", "-o", "csv", "-f", "KC", "DB3.DW0-2"});
  const ToolResult json = RunTool({"--sim-image", image, "read", "-o", "json", "-f", "KC", "DB3.DW0"});
  std::remove(image.c_str());
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_NE(csv.out.find(",DB3.DW0,KC,\"'=1\",3D31,good\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",DB3.DW1,KC,\"'@A\",4041,good\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",DB3.DW2,KC,AB,4142,good\n"), std::string::npos) << csv.out;
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"value\":\"=1\""), std::string::npos) << json.out;
}

TEST(Outputs, QuietPrintsValuesOnly) {
  const ToolResult result = RunTool({"read", "-q", "-f", "KF", "DB10.DW6-7", "DB10.D6.3"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "4660\n-1\n0\n");
}

TEST(Outputs, LongestRangeIsOneBlockRead) {
  // DB10 word w = 0x1000 + w from word 8 on.
  const ToolResult result = RunTool({"-v", "read", "-q", "-f", "KH", "DB10.DW0-254"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 255) << result.out;
  EXPECT_NE(result.out.find("\n10FE\n"), std::string::npos);
}

// The driver's lines with the time of day, and the built-in simulator's frames.
TEST(Tracing, DriverLinesWithTimesAndSimulatorFrames) {
  const ToolResult result = RunTool({"--trace", "--sim-trace", "read", "010006"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(
      std::regex_search(result.err, std::regex("\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[8\\] OXAK7> ColdStart\\(\\)")))
      << result.err;
  EXPECT_NE(result.err.find("\nsim: "), std::string::npos) << result.err;
}

}  // namespace
