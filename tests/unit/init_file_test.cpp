// The initialization file, read by ColdStart with the open flag 0: which of
// the three names is read, the syntax of its lines, and the log.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "entry/init_file.h"
#include "oxak7/hostkit/working_folder.h"
#include "oxak7/oxak7.h"

namespace {

using testlog::Line;
using Lines = std::vector<Line>;
using Files = std::map<std::string, std::string>;

// The log as "level: text", so that a mismatch prints readably.
std::vector<std::string> Shown(const Lines& lines) {
    std::vector<std::string> shown;
    // Each line becomes its level and text, so a mismatch shows both in a form that is easy to
    // read.
    for (const Line& line : lines) shown.push_back(std::to_string(line.level) + ": " + line.text);
    return shown;
}
// Compares the whole log, order included, not just whether some line is present.
#define EXPECT_LOG(expected) EXPECT_EQ(Shown(testlog::Lines()), Shown(expected))

// The level-8 line logged for each IFG line accepted, with the value stored.
Line Gap(std::uint32_t value) { return Line{8, "OXAK7> ReadInitFile() Inter Frame Gap = " + std::to_string(value)}; }
// The level-32 line for a line that does not parse, with its 1-based number and the name of the
// file that opened.
Line Illegal(unsigned number, const std::string& file) {
    return Line{32, "OXAK7> ReadIntFile() illegal line " + std::to_string(number) + " in '" + file + "'"};
}

// Every case runs in an empty directory of its own.
class InitFileTest : public DriverTest {
  protected:
    // The folder is made after the base fixture is set up and reset before its teardown, so its
    // lifetime lies inside the base fixture's.
    void SetUp() override {
        DriverTest::SetUp();
        folder_.emplace("oxak7-initfile");
    }
    void TearDown() override {
        folder_.reset();
        DriverTest::TearDown();
    }

    // Binary mode writes the content as given, so the carriage return and NUL cases reach the
    // driver unchanged.
    static void Write(const std::string& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }

    // ColdStart without a port: lays out the workspace and reads the file.
    // Returns the workspace's IFG, which starts as garbage.
    std::uint32_t ColdStart(std::uint32_t station) {
        oxak7::Workspace workspace;
        // The 0xEE fill means a case without a file still expecting 0 shows that ColdStart sets
        // the gap itself rather than keeping the old bytes.
        std::memset(&workspace, 0xEE, sizeof workspace);
        StartParams params{};
        // Five bytes copy the four letters and the terminator.
        std::memcpy(params.portName, "COM1", 5);
        // The fourth request field, 0, is the open flag, so ColdStart must lay out the workspace
        // and read the file without opening a port.
        OxaRequest request{&workspace, OXA_COLD_START, station, 0, &params};
        EXPECT_EQ(OxaMain(&request), OXA_DONE);
        EXPECT_EQ(fake::CountCalls(fake::Api::CreateFile), 0);
        // Read back after the call, so each case sees the value ColdStart left in the workspace.
        return workspace.ifg;
    }

    // Held in an optional so it can be built in SetUp and destroyed in TearDown at a chosen point.
    std::optional<oxak7::hostkit::WorkingFolder> folder_;
};

// --- Which file ---------------------------------------------------------------

struct NameCase {
    const char* label;
    std::uint32_t station;
    Files files;
    std::uint32_t ifg;
    Lines lines;
};

class InitFileName : public InitFileTest, public ::testing::WithParamInterface<NameCase> {};

// Only the first name that opens is read: its value and its log lines appear, and no other file's
// do, even when that file's lines are all illegal.
TEST_P(InitFileName, FirstNameThatOpensIsRead) {
    const NameCase& c = GetParam();
    for (const auto& [name, content] : c.files) Write(name, content);
    EXPECT_EQ(ColdStart(c.station), c.ifg);
    EXPECT_LOG(c.lines);
}

// The cases show the order: the station with at least two digits (OXAK707, OXAK700, OXAK712,
// OXAK71234567), then a one-digit form for small stations (OXAK77, OXAK70), then OXAK7.INT;
// OXAK7012, OXAK708 and OXAK72 are never read for stations 12, 7 and 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitFileName,
    ::testing::Values(
        NameCase{"NoFileIsSilentAndLeavesZero", 7, {}, 0, {}},
        NameCase{"TwoDigitsBeforeTheBaseName", 7, {{"OXAK707.INT", "IFG=1\n"}, {"OXAK7.INT", "IFG=3\n"}}, 1, {Gap(1)}},
        NameCase{"TwoDigitsBeforeOneDigit", 7, {{"OXAK707.INT", "IFG=1\n"}, {"OXAK77.INT", "IFG=2\n"}}, 1, {Gap(1)}},
        NameCase{"OneDigitWhenTwoAreMissing", 7, {{"OXAK77.INT", "IFG=2\n"}, {"OXAK7.INT", "IFG=3\n"}}, 2, {Gap(2)}},
        NameCase{"BaseNameLast",
                 7,
                 {{"OXAK7.INT", "X\nIFG=3\n"}, {"OXAK708.INT", "IFG=8\n"}},
                 3,
                 {Illegal(1, "OXAK7.INT"), Gap(3)}},
        NameCase{"StationZero", 0, {{"OXAK700.INT", "IFG=10\n"}, {"OXAK70.INT", "IFG=11\n"}}, 10, {Gap(10)}},
        NameCase{"StationZeroOneDigit", 0, {{"OXAK70.INT", "IFG=11\n"}}, 11, {Gap(11)}},
        NameCase{
            "StationTwelve", 12, {{"OXAK712.INT", "X\n"}, {"OXAK7012.INT", "IFG=9\n"}}, 0, {Illegal(1, "OXAK712.INT")}},
        NameCase{"StationTwelveBaseName", 12, {{"OXAK7.INT", "IFG=4\n"}, {"OXAK72.INT", "IFG=9\n"}}, 4, {Gap(4)}},
        NameCase{"LargestStationNumber",
                 4294967295u,
                 {{"OXAK74294967295.INT", "IFG=6\nBAD\n"}},
                 6,
                 {Gap(6), Illegal(2, "OXAK74294967295.INT")}},
        NameCase{"LargestStationNumberBaseName", 4294967295u, {{"OXAK7.INT", "BAD\n"}}, 0, {Illegal(1, "OXAK7.INT")}},
        NameCase{"SevenDigitStation", 1234567, {{"OXAK71234567.INT", "IFG=7\n"}}, 7, {Gap(7)}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(InitFileTest, OpenInitFileLeavesTheLastNameTriedWhenNoneOpens) {
    // The longest name, for station 4294967295, is OXAK74294967295.INT, 19 characters, which name
    // must hold with its terminator.
    char name[oxak7::kInitFileNameSize];
    oxak7::TextFile file;
    // With no file present, the function returns false and name keeps the base name, the last one
    // tried.
    EXPECT_FALSE(oxak7::OpenInitFile("OXAK7", name, 4294967295u, file));
    EXPECT_STREQ(name, "OXAK7.INT");
    Write("OXAK74294967295.INT", "");
    ASSERT_TRUE(oxak7::OpenInitFile("OXAK7", name, 4294967295u, file));
    // Once a file opens, the caller owns it and must close it.
    oxak7::CloseTextFile(file);
    EXPECT_STREQ(name, "OXAK74294967295.INT");
}

// --- What the lines say --------------------------------------------------------

struct SyntaxCase {
    const char* label;
    std::string content;
    std::uint32_t ifg;
    Lines lines;
};

class InitFileSyntax : public InitFileTest, public ::testing::WithParamInterface<SyntaxCase> {};

// Each syntax case writes station 5's two-digit file, the first name ColdStart tries for station
// 5.
TEST_P(InitFileSyntax, ValueAndLog) {
    const SyntaxCase& c = GetParam();
    Write("OXAK705.INT", c.content);
    EXPECT_EQ(ColdStart(5), c.ifg);
    EXPECT_LOG(c.lines);
}

// The file name the illegal-line log shows for every syntax case.
const std::string kFile = "OXAK705.INT";

// Accepted forms: the key matches in any case; spaces, tabs, \v and \f may stand around the key,
// the equals sign and the number; a plus sign and leading zeros are allowed; text after the digits
// is ignored; and each IFG line is logged and overwrites the one before, so the last wins.
INSTANTIATE_TEST_SUITE_P(
    Forms, InitFileSyntax,
    ::testing::Values(
        SyntaxCase{"Plain", "IFG=20\n", 20, {Gap(20)}}, SyntaxCase{"LowerCase", "ifg=20\n", 20, {Gap(20)}},
        SyntaxCase{"MixedCaseWithBlanks", "  Ifg  =  20\n", 20, {Gap(20)}},
        SyntaxCase{"Tabs", "\tIFG\t=\t20\n", 20, {Gap(20)}},
        SyntaxCase{"OtherWhiteSpace", "\v\fIFG\f=\v20\n", 20, {Gap(20)}},
        SyntaxCase{"TextAfterTheNumber", "IFG = 20 ms, for the slow modem\n", 20, {Gap(20)}},
        SyntaxCase{"LeadingZeros", "IFG=0020\n", 20, {Gap(20)}}, SyntaxCase{"Zero", "IFG=0\n", 0, {Gap(0)}},
        SyntaxCase{"PlusSign", "IFG=+20\n", 20, {Gap(20)}}, SyntaxCase{"NoFinalLineFeed", "IFG=20", 20, {Gap(20)}},
        SyntaxCase{"LastLineWithoutLineFeed", "X\nIFG=20", 20, {Illegal(1, kFile), Gap(20)}},
        SyntaxCase{"CrLfEndings", "IFG=20\r\n\r\nX\r\n", 20, {Gap(20), Illegal(3, kFile)}},
        SyntaxCase{"LastIfgWins", "IFG=5\nIFG=12\n", 12, {Gap(5), Gap(12)}},
        SyntaxCase{"IllegalLineBetween", "IFG=5\nBAUD=9600\nIFG=12\n", 12, {Gap(5), Illegal(2, kFile), Gap(12)}},
        SyntaxCase{"EmptyFile", "", 0, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Refused forms keep the earlier value: no sign may be followed by a blank, and a line of only
// blanks is illegal, while an empty line, or one holding only a carriage return before its line
// feed, is silent but still counted in the numbering.
INSTANTIATE_TEST_SUITE_P(
    Refused, InitFileSyntax,
    ::testing::Values(SyntaxCase{"KeyWithoutEquals", "IFG 20\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"EqualsWithoutNumber", "IFG =\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"EqualsWithText", "IFG = fast\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"SignWithoutDigits", "IFG = -\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"BlankAfterSign", "IFG = + 5\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"SplitKey", "I FG=5\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"OtherKey", "GAP=5\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"Semicolon", "; IFG=5\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"BlankOnlyLine", "   \n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"TabOnlyLine", "\t\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"EmptyLinesAreSilentButCounted", "\n\nX\n", 0, {Illegal(3, kFile)}},
                      SyntaxCase{"CarriageReturnAlone", "\r\n", 0, {}},
                      SyntaxCase{"IllegalLineKeepsEarlierValue", "IFG=5\nX\n", 5, {Gap(5), Illegal(2, kFile)}}),
    [](const auto& info) { return std::string(info.param.label); });

// Numbers beyond 32 bits saturate; a minus sign negates modulo 2^32.
INSTANTIATE_TEST_SUITE_P(
    Numbers, InitFileSyntax,
    ::testing::Values(SyntaxCase{"Largest", "IFG=4294967295\n", 4294967295u, {Gap(4294967295u)}},
                      SyntaxCase{"OneAboveLargest", "IFG=4294967296\n", 4294967295u, {Gap(4294967295u)}},
                      SyntaxCase{"TwentyDigits", "IFG=99999999999999999999\n", 4294967295u, {Gap(4294967295u)}},
                      SyntaxCase{"MinusOne", "IFG=-1\n", 4294967295u, {Gap(4294967295u)}},
                      SyntaxCase{"MinusFive", "IFG=-5\n", 4294967291u, {Gap(4294967291u)}},
                      SyntaxCase{"MinusTooLarge", "IFG=-4294967296\n", 4294967295u, {Gap(4294967295u)}}),
    [](const auto& info) { return std::string(info.param.label); });

// Bytes that are not text: the line ends for the match at a NUL byte, other
// bytes are matched as they are and never changed in case.
INSTANTIATE_TEST_SUITE_P(
    Binary, InitFileSyntax,
    ::testing::Values(SyntaxCase{"NulAfterTheNumber", std::string("IFG=9\0junk\n", 11), 9, {Gap(9)}},
                      SyntaxCase{"NulBeforeTheKey", std::string("\0IFG=9\n", 7), 0, {Illegal(1, kFile)}},
                      SyntaxCase{"NulOnly", std::string("\0", 1), 0, {Illegal(1, kFile)}},
                      SyntaxCase{"NulThenNextLine", std::string("\0\nIFG=3\n", 8), 3, {Illegal(1, kFile), Gap(3)}},
                      SyntaxCase{"HighBytes", "\xE4\xF6\xFC\n", 0, {Illegal(1, kFile)}},
                      SyntaxCase{"HighByteBeforeNumber",
                                 "IFG=\xFF"
                                 "5\n",
                                 0,
                                 {Illegal(1, kFile)}},
                      SyntaxCase{"NoBreakSpaceIsNoBlank", "\xA0IFG=5\n", 0, {Illegal(1, kFile)}}),
    [](const auto& info) { return std::string(info.param.label); });

// Lines longer than 255 characters are read in pieces of 255, each one a
// line of its own.
INSTANTIATE_TEST_SUITE_P(
    LongLines, InitFileSyntax,
    ::testing::Values(
        SyntaxCase{"ThreeHundredCharactersAreTwoPieces",
                   std::string(255, 'X') + std::string(" IFG = 9") + std::string(37, ' ') + "\nBAD\n",
                   9,
                   {Illegal(1, kFile), Gap(9), Illegal(3, kFile)}},
        SyntaxCase{
            "ThreeHundredCharactersWithoutLineFeed", std::string(300, 'y'), 0, {Illegal(1, kFile), Illegal(2, kFile)}},
        SyntaxCase{"ValueCutAtThePieceBoundary", std::string(250, ' ') + "IFG=1234\n", 1, {Gap(1), Illegal(2, kFile)}},
        // The line feed is left over as an empty piece, silent but counted.
        SyntaxCase{
            "ExactlyTwoHundredFiftyFive", std::string(255, 'X') + "\nBAD\n", 0, {Illegal(1, kFile), Illegal(3, kFile)}},
        // A carriage return before the line feed takes no room in the line.
        SyntaxCase{"TwoHundredFiftyFourWithCrLf",
                   std::string(254, 'X') + "\r\nBAD\n",
                   0,
                   {Illegal(1, kFile), Illegal(2, kFile)}},
        SyntaxCase{"LongValueLine", "IFG=7" + std::string(400, ' ') + "\n", 7, {Gap(7), Illegal(2, kFile)}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
