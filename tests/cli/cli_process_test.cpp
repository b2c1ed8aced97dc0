// oxak7 run as a process against its built-in simulator (the default line),
// whose built-in image fixes every value: DB10 words 0-7 = 0x1010 0x1003
// 0x0310 0x1000 0x0001 0x0010 0x1234 0xFFFF, then 0x1000 + w; DB1 all 0;
// DB16 words 0-3 = 2 3 4 6; DB20 at 0xFFF8, word w = 0x2000 + w (wrapping).
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using clitest::RunTool;
using clitest::ToolProcess;
using clitest::ToolResult;

// Failing reads are quick with a short time-out: five attempts of one
// 20 ms wait each, plus the driver's one 550 ms break.
const std::vector<std::string> kEveryAttemptFails = {"--timeout", "20", "--sim-fault", "silent:every=1,step=1"};

// `first` is taken by value and returned extended, so the shared kEveryAttemptFails prefix is
// never modified.
std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct ToolCase {
  std::string name;
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> outPatterns;  // regular expressions, each must match somewhere in stdout
  std::vector<std::string> errTexts;     // each must appear in stderr
};

std::ostream& operator<<(std::ostream& os, const ToolCase& c) { return os << c.name; }

class ToolCaseTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolCaseTest, ExitCodeAndOutput) {
  const ToolCase& c = GetParam();
  // Fixing LC_ALL keeps the output charset independent of the host. The banner cases show that the
  // locale changes which characters the box uses.
  const ToolResult result = RunTool(c.args, {"LC_ALL=C.UTF-8"});
  // If the run timed out, its exit code and output are not checked at all.
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, c.exitCode) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  for (const auto& pattern : c.outPatterns) {
    // regex_search matches anywhere in stdout. Under the default ECMAScript grammar, ^ and $
    // anchor only at the start and end of the whole output, so "^$" means stdout is empty.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(pattern))) << "stdout lacks /" << pattern << "/:\n"
                                                                    << result.out << "stderr:\n"
                                                                    << result.err;
  }
  for (const auto& text : c.errTexts) {
    EXPECT_NE(result.err.find(text), std::string::npos) << "stderr lacks '" << text << "':\n" << result.err;
  }
}

// Expected values follow the simulator image. In "016003", the first three digits pick DB16 and
// the next three pick word 3, which holds 6. DB10 word 8 lies past the listed words, so it holds
// 0x1000 + 8 = 0x1008 = 4104. DB20 word 10 is 0x2000 + 10 = 0x200A = 8202. The bit cases read
// 0x1234, which has bits 2 and 4 set and bit 3 clear, and 0xFFFF, which has bits 0 and 15 set. A
// block read repeats the starting address on every row while the GATE column names each word. The
// 255-word block from word 1 ends at DW255, which holds 0x1000 + 255 = 0x10FF = 4351.
INSTANTIATE_TEST_SUITE_P(
    HappyPaths, ToolCaseTest,
    ::testing::Values(
        ToolCase{"info",
                 {"info"},
                 0,
                 {"workspace size: +596 bytes", "default line: +9600 baud 8E1", "controller: +Siemens S5 135-U\n",
                  "fixed values: +70 4 1"},
                 {}},
        ToolCase{
            "read_words_of_several_blocks",
            {"read", "010000", "010001", "010006", "010007", "010008", "016003", "020000", "020010"},
            0,
            {"^ADDRESS +GATE +FORMAT +VALUE +RAW +QUALITY\n", "\n010000 +DB10.DW0 +default +4112 0x1010 +1010 +good\n",
             "\n010001 +DB10.DW1 +default +4099 0x1003 +1003 +good\n",
             "\n010006 +DB10.DW6 +default +4660 0x1234 +1234 +good\n",
             "\n010007 +DB10.DW7 +default +65535 0xFFFF +FFFF +good\n",
             "\n010008 +DB10.DW8 +default +4104 0x1008 +1008 +good\n",
             "\n016003 +DB16.DW3 +default +6 0x0006 +0006 +good\n",
             "\n020000 +DB20.DW0 +default +8192 0x2000 +2000 +good\n",
             "\n020010 +DB20.DW10 +default +8202 0x200A +200A +good\n"},
            {"no --port given: built-in PLC simulator on "}},
        ToolCase{"read_bits_of_0x1234_and_0xFFFF",
                 {"read", "01000604", "01000603", "01000602", "01000700", "DB10.D7.15"},
                 0,
                 {"\n01000604 +DB10.D6.4 +bit +1 +1 +good\n", "\n01000603 +DB10.D6.3 +bit +0 +0 +good\n",
                  "\n01000602 +DB10.D6.2 +bit +1 +1 +good\n", "\n01000700 +DB10.D7.0 +bit +1 +1 +good\n",
                  "\nDB10.D7.15 +DB10.D7.15 +bit +1 +1 +good\n"},
                 {}},
        ToolCase{"block_read_of_eight_words",
                 {"read", "--block", "8", "010000"},
                 0,
                 {"^ADDRESS.*\n010000 +DB10.DW0 +default +4112 0x1010 .*\n010000 +DB10.DW1 +default +4099 0x1003 .*\n"
                  "010000 +DB10.DW2 +default +784 0x0310 .*\n010000 +DB10.DW3 +default +4096 0x1000 .*\n"
                  "010000 +DB10.DW4 +default +1 0x0001 .*\n010000 +DB10.DW5 +default +16 0x0010 .*\n"
                  "010000 +DB10.DW6 +default +4660 0x1234 .*\n010000 +DB10.DW7 +default +65535 0xFFFF .*\n$"},
                 {}},
        ToolCase{
            "block_read_of_255_words_ends_with_0x10FF",
            {"read", "--block", "255", "010001"},
            0,
            {"\n010001 +DB10.DW1 +default +4099 0x1003 ", "\n010001 +DB10.DW255 +default +4351 0x10FF +10FF +good\n$"},
            {}},
        ToolCase{"word_write_read_back",
                 {"write", "001005", "0x1234", "--verify"},
                 0,
                 {"001005 +DB1.DW5 +default +written 4660 0x1234 +raw 1234\n",
                  "001005 +DB1.DW5 +default +read back 4660 0x1234\n"},
                 {}},
        ToolCase{"negative_word_is_twos_complement",
                 {"write", "--verify", "001000", "--", "-2"},
                 0,
                 {"read back 65534 0xFFFE\n"},
                 {}},
        ToolCase{"bit_set_read_back",
                 {"write", "00100003", "1", "--verify"},
                 0,
                 {"00100003 +DB1.D0.3 +bit +written 1\n", "read back 1\n"},
                 {}},
        ToolCase{"bit_clear_read_back",
                 {"write", "01000604", "0", "--verify"},
                 0,
                 {"01000604 +DB10.D6.4 +bit +read back 0\n"},
                 {}},
        ToolCase{"read_after_one_lost_reply_is_retried",
                 {"-v", "--timeout", "50", "--sim-fault", "silent:tx=1,step=1", "read", "010006"},
                 0,
                 {"\n010006 +DB10.DW6 +default +4660 0x1234 +1234 +good\n"},
                 {"[8] OXAK7> ReadDBAddr() Receive() error #1 (r=1)", "[8] OXAK7> DoRead(), # of retries : 1"}},
        ToolCase{"watch_with_count_prints_every_round",
                 {"watch", "010000", "01000604", "--count", "3", "--interval", "10"},
                 0,
                 {"round 1 +010000 +DB10.DW0 +default +4112 0x1010 +good +[0-9:.]{12} +1 +0\n",
                  "round 3 +01000604 +DB10.D6.4 +bit +1 +good +[0-9:.]{12} +3 +0\n"},
                 {"watch ended after 3 rounds", ", 6 reads, 0 failed (0.0%), 0 retries, slowest read "}}),
    [](const auto& info) { return info.param.name; });

// Exit code 2 is for texts the command line itself refuses, such as the wrong digit count, which
// it reports with the count it found. Exit code 3 is for addresses and block sizes that the
// driver's Parse or BlockParse refuse.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ToolCaseTest,
    ::testing::Values(
        ToolCase{
            "short_text", {"read", "0100"}, 2, {"^$"}, {"address '0100' refused: 4 digits: expected 6 or 8 digits"}},
        ToolCase{"db_number", {"read", "010000", "25600000"}, 3, {"^$"}, {"[8] OXAK7> Parse() Illegal DB number"}},
        ToolCase{"word_address", {"read", "01025500"}, 3, {}, {"[8] OXAK7> Parse() Illegal nibble address"}},
        ToolCase{"bit_number", {"write", "01000016", "1"}, 3, {}, {"[8] OXAK7> Parse() Illegal bitnumber"}},
        ToolCase{"block_size",
                 {"read", "--block", "256", "010000"},
                 3,
                 {},
                 {"[8] OXAK7> BlockParse() block size out of range (0-255)"}},
        ToolCase{"bit_as_block",
                 {"read", "--block", "2", "01000003"},
                 3,
                 {},
                 {"[8] OXAK7> BlockParse() digital gates not allowed as block"}},
        ToolCase{"watch_address",
                 {"watch", "0x0000", "--count", "1"},
                 2,
                 {},
                 {"address '0x0000' refused: expected 6 or 8 digits"}},
        ToolCase{"text_longer_than_11", {"read", "010000000000"}, 2, {}, {"12 digits: expected 6 or 8 digits"}}),
    [](const auto& info) { return info.param.name; });

// Each case here starts with kEveryAttemptFails. A read makes five attempts (r=5) with four
// retries and then prints "-" values with quality "bad" under exit code 4. A port that cannot be
// opened gives exit code 5 and names the default line "9600 baud 8E1". A library that cannot be
// loaded gives exit code 1.
INSTANTIATE_TEST_SUITE_P(
    Failures, ToolCaseTest,
    ::testing::Values(
        ToolCase{"read_every_attempt_fails",
                 Join(kEveryAttemptFails, {"read", "010000"}),
                 4,
                 {"\n010000 +DB10.DW0 +default +- +- +bad\n"},
                 {"[8] OXAK7> ReadDBAddr() Receive() error #1 (r=5)", "[8] OXAK7> DoRead(), # of retries : 4",
                  "[8] OXAK7> Single Read() , ret val is 2"}},
        ToolCase{"block_read_every_attempt_fails",
                 Join(kEveryAttemptFails, {"read", "--block", "4", "010000"}),
                 4,
                 {"\n010000 +DB10.DW0 +default +- +- +bad\n", "\n010000 +DB10.DW3 +default +- +- +bad\n$"},
                 {"[8] OXAK7> BlockRead(), ret val is 2"}},
        ToolCase{"write_every_attempt_fails",
                 Join(kEveryAttemptFails, {"write", "001000", "7"}),
                 4,
                 {"^$"},
                 {"[8] OXAK7> Single Write() , ret val is 2"}},
        ToolCase{"watch_whose_reads_fail",
                 Join(kEveryAttemptFails, {"watch", "010000", "--count", "1"}),
                 4,
                 {"round 1 +010000 +DB10.DW0 +default +- +bad +- +0 +1\n"},
                 {}},
        ToolCase{"port_that_cannot_be_opened",
                 {"--port", "./no-tty", "read", "010000"},
                 5,
                 {"^$"},
                 {"[32] OXAK7> OpenCom() exited with error",
                  "cannot open port ./no-tty (9600 baud 8E1): no such device: ./no-tty does not exist",
                  "[8] OXAK7> ColdStart() unable to open ./no-tty port"}},
        ToolCase{"library_that_cannot_be_loaded", {"--library", "/nonexistent/liboxak7.so", "info"}, 1, {}, {}}),
    [](const auto& info) { return info.param.name; });

// Usage errors give exit code 2. Two exceptions are the nonexistent long port name, which reaches
// the open and gives 5, and the help pages, which give 0. In the help patterns, "\\(" escapes the
// parentheses so they match literally in the regular expression.
INSTANTIATE_TEST_SUITE_P(
    BadUsage, ToolCaseTest,
    ::testing::Values(
        ToolCase{"no_subcommand", {}, 2, {}, {"A subcommand is required"}},
        ToolCase{"unknown_option", {"read", "--frobnicate", "010000"}, 2, {}, {}},
        ToolCase{"read_without_address", {"read"}, 2, {}, {}},
        ToolCase{"block_of_zero_words", {"read", "--block", "0", "010000"}, 2, {}, {}},
        ToolCase{"block_with_two_addresses", {"read", "--block", "2", "010000", "010002"}, 2, {}, {}},
        ToolCase{"bit_value_2", {"write", "01000003", "2"}, 2, {}, {"a bit address takes 0 or 1"}},
        ToolCase{"word_value_too_big", {"write", "010000", "65536"}, 2, {}, {"bad value '65536'"}},
        ToolCase{"word_value_not_a_number", {"write", "010000", "0x12G4"}, 2, {}, {"bad value"}},
        ToolCase{"unknown_parity", {"--parity", "sometimes", "read", "010000"}, 2, {}, {}},
        ToolCase{"long_port_name_of_no_device",
                 {"--port", "/dev/serial/by-id/usb-none-if00-port0", "read", "010000"},
                 5,
                 {},
                 {"cannot open port /dev/serial/by-id/usb-none-if00-port0: no such device: "
                  "/dev/serial/by-id/usb-none-if00-port0 does not exist"}},
        ToolCase{"simulator_option_with_port", {"--port", "COM1", "--sim-seed", "3", "read", "010000"}, 2, {}, {}},
        ToolCase{"bad_fault_rule", {"--sim-fault", "sometimes", "read", "010000"}, 2, {}, {}},
        ToolCase{"missing_image_file", {"--sim-image", "/nonexistent.img", "read", "010000"}, 2, {}, {}},
        ToolCase{"help_lists_exit_codes", {"--help"}, 0, {"Exit codes:", "--sim-fault", "--port", "DB10.D6.3"}, {}},
        ToolCase{"subcommand_help", {"watch", "--help"}, 0, {"--interval", "--count", "--log", "Exit codes:"}, {}},
        ToolCase{"read_help_shows_formats_and_outputs",
                 {"read", "--help"},
                 0,
                 {"Formats \\(--format", "\n  KT +timer value", "\n  KG +S5 floating point", "Outputs \\(--output",
                  "\n  json +one object per line", "--quiet"},
                 {}},
        ToolCase{"write_help_shows_formats", {"write", "--help"}, 0, {"\n  KF +signed 16-bit decimal", "--verify"}, {}},
        ToolCase{"watch_help_shows_outputs", {"watch", "--help"}, 0, {"\n  csv +a header", "\n  KZ +counter"}, {}}),
    [](const auto& info) { return info.param.name; });

// The banner as a console shows it: the box in UTF-8 where stdout is UTF-8,
// the driver's code page 437 bytes otherwise; never the leading backspace.
struct BannerCase {
  std::string name;
  std::vector<std::string> args;
  std::string locale;
  std::string topBorder;
  std::string sideBar;
};

// Builds the border lines: for example, Repeat("=", 72) fills the space between the two corner
// characters.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class BannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerTest, BoxOfThreeLines) {
  const BannerCase& c = GetParam();
  const ToolResult result = RunTool(c.args, {"LC_ALL=" + c.locale});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The text is exactly 72 characters, the same width as the border fill, so it sits between the
  // two side bars.
  const std::string text = "  OXAK7: Siemens S5 135-U        PLC, through programming port (32-bit) ";
  EXPECT_EQ(result.out.find('\b'), std::string::npos);
  // rfind with position 0 can only match at the start, so this checks that stdout begins with a
  // newline, the top border, and the text line framed by side bars.
  EXPECT_EQ(result.out.rfind("\n" + c.topBorder + "\n" + c.sideBar + text + c.sideBar + "\n", 0), 0u) << result.out;
}

// A plain "C" locale gets ASCII boxes, and --charset overrides the locale in both directions. The
// cp437 case expects the single raw code-page bytes, not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Charsets, BannerTest,
    ::testing::Values(
        BannerCase{"utf8_locale", {"info"}, "C.UTF-8", "\u2554" + Repeat("\u2550", 72) + "\u2557", "\u2551"},
        BannerCase{"ascii_locale_gets_ascii_boxes", {"info"}, "C", "+" + Repeat("=", 72) + "+", "|"},
        BannerCase{"forced_ascii", {"info", "--charset", "ascii"}, "C.UTF-8", "+" + Repeat("=", 72) + "+", "|"},
        BannerCase{
            "forced_cp437", {"info", "--charset", "cp437"}, "C.UTF-8", "\xC9" + Repeat("\xCD", 72) + "\xBB", "\xBA"},
        BannerCase{
            "forced_utf8", {"info", "--charset", "utf8"}, "C", "\u2554" + Repeat("\u2550", 72) + "\u2557", "\u2551"}),
    [](const auto& info) { return info.param.name; });

TEST(Banner, BottomBorderEndsTheBox) {
  const ToolResult result = RunTool({"info", "--charset", "utf8"});
  // The bottom border must be followed directly by the "controller:" line.
  EXPECT_NE(result.out.find("\n\u255A" + Repeat("\u2550", 72) + "\u255D\ncontroller:"), std::string::npos)
      << result.out;
}

// Ctrl-C ends watch after the current read: EndOxa closes the port, and
// the exit code is 0.
class WatchStopTest : public ::testing::TestWithParam<int> {};

TEST_P(WatchStopTest, EndsCleanlyWithThePortClosed) {
  ToolProcess tool({"-v", "watch", "010000", "01000604", "--interval", "50"});
  // Waiting for "round 2 " ensures the port is open and reads are running before the signal
  // arrives. The 20000 ms limits keep a hung process from stalling the suite.
  ASSERT_TRUE(tool.WaitForOut("round 2 ", 20000));
  tool.Signal(GetParam());
  const ToolResult result = tool.Finish(20000);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto closed = result.err.find("[8] OXAK7> CloseCom() exited 0");
  const auto ended = result.err.find("[8] OXAK7> EndOxa() exited, 0");
  ASSERT_NE(closed, std::string::npos) << result.err;
  ASSERT_NE(ended, std::string::npos) << result.err;
  // The port must be closed before EndOxa reports that it has exited.
  EXPECT_LT(closed, ended);
  EXPECT_NE(result.err.find("(stopped)"), std::string::npos) << result.err;
  // Nothing the driver does after EndOxa.
  const auto afterEnd = result.err.find('\n', ended);
  // The search starts at the end of the EndOxa line, so any later driver line ("OXAK7>") fails the
  // test.
  EXPECT_EQ(result.err.find("OXAK7>", afterEnd), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// On a terminal, watch redraws its table in place: after the first round
// the cursor goes up over the header, the column titles and the gate rows.
TEST(WatchOnTerminal, RedrawsTheTableInPlace) {
  // A period no round overruns, also on a busy machine: a late round is told
  // on stderr, and the table starts anew below.
  ToolProcess tool({"watch", "010000", "010006", "--count", "3", "--interval", "1000"}, {"TERM=xterm"}, true);
  const ToolResult result = tool.Finish(20000);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // On a terminal, the round label is not printed on the same line as the gate rows.
  EXPECT_FALSE(std::regex_search(result.out, std::regex("round 1 +010000"))) << "plain lines on a terminal";
  std::size_t ups = 0;
  // Each redraw moves the cursor up four lines: the header, the column titles and the two gate
  // rows. With three rounds, only rounds 2 and 3 redraw, so the sequence appears twice.
  for (auto at = result.out.find("\x1b[4A"); at != std::string::npos; at = result.out.find("\x1b[4A", at + 1)) ++ups;
  EXPECT_EQ(ups, 2u) << result.out;
  EXPECT_NE(result.out.find("round 3  (Ctrl-C ends)"), std::string::npos) << result.out;
  EXPECT_TRUE(
      std::regex_search(result.out, std::regex("010006 +DB10.DW6 +default +4660 0x1234 +good +[0-9:.]{12} +3 +0")))
      << result.out;
}

// The table is cut to the terminal's width, so that no row wraps and the
// redraw moves over exactly the lines it drew.
TEST(WatchOnTerminal, FitsANarrowTerminal) {
  // As above, a period no round overruns.
  ToolProcess tool({"watch", "DB10.DW0", "DB10.D6.4", "--count", "2", "--interval", "1000"}, {"TERM=xterm"}, true, 40);
  const ToolResult result = tool.Finish(20000);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Cursor moves, erase sequences and carriage returns are stripped, so only printed text is
  // measured. That text must be two rounds of four lines each, every one at most 40 columns wide.
  const std::string plain = std::regex_replace(result.out, std::regex("\x1b\\[[0-9]*[AJK]|\r"), "");
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = plain.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    EXPECT_LE(end - start, 40u) << plain.substr(start, end - start);
  }
  EXPECT_EQ(lines, 8u) << plain;
  EXPECT_NE(result.out.find("\x1b[4A"), std::string::npos) << result.out;
}

// A terminal that takes no cursor movement gets the plain rows.
TEST(WatchOnTerminal, DumbTerminalGetsNoEscapes) {
  ToolProcess tool({"watch", "010000", "--count", "2", "--interval", "10"}, {"TERM=dumb"}, true);
  const ToolResult result = tool.Finish(20000);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Not a single escape byte may appear, and each row carries its round label as in plain output.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_TRUE(std::regex_search(result.out, std::regex("round 2 +010000 +DB10.DW0 +default"))) << result.out;
}

}  // namespace
