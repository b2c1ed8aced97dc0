// The parts of oxak7 that decide on their own: watch's schedule and port
// reopening on a clock of the test's, its counts, the outputs' columns, the
// device tree reader, and a request's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cp437.h"
#include "gate_request.h"
#include "output.h"
#include "poll_schedule.h"
#include "poll_statistics.h"
#include "sysfs_tty.h"

namespace {

using namespace oxak7::cli;
namespace s5 = oxak7::s5data;

// Round start times and end times on a virtual clock, ms.
struct ScheduleStep {
  std::int64_t endsAt;
  std::int64_t wait;
  bool late;
};

TEST(PollSchedule, RoundsStartOnTheScheduleAndALateRoundMovesIt) {
  PollSchedule schedule(100, 1000);
  const ScheduleStep steps[] = {
      {1030, 70, false},  // round at 1000 ends at 1030: next at 1100
      {1200, 0, false},   // round at 1100 took the whole period: not late, next at 1200 with no wait
      {1350, 0, true},    // round at 1200 took 150 ms: late, next starts at once (1350)
      {1360, 90, false},  // the schedule goes on from 1350: next at 1450, missed starts not made up
      {1451, 99, false},
  };
  for (const auto& step : steps) {
    const auto start = schedule.RoundStart();
    const auto next = schedule.RoundEnded(step.endsAt);
    EXPECT_EQ(next.waitMs, step.wait) << "round started at " << start;
    EXPECT_EQ(next.late, step.late) << "round started at " << start;
    EXPECT_EQ(next.roundMs, step.endsAt - start);
  }
}

TEST(PollSchedule, PeriodZeroRunsRoundsBackToBack) {
  PollSchedule schedule(0, 0);
  const auto next = schedule.RoundEnded(5);
  EXPECT_EQ(next.waitMs, 0);
  EXPECT_TRUE(next.late);
}

TEST(ReopenPolicy, AfterFailedRoundsInARowWithAPauseThatDoubles) {
  ReopenPolicy policy(3, 500, 4000);
  policy.RoundEnded(false);
  policy.RoundEnded(false);
  policy.RoundEnded(true);  // a good round starts the count anew
  policy.RoundEnded(false);
  policy.RoundEnded(false);
  EXPECT_FALSE(policy.Due());
  policy.RoundEnded(false);
  ASSERT_TRUE(policy.Due());
  EXPECT_EQ(policy.NextPauseMsPeek(), 500);
  EXPECT_EQ(policy.NextPauseMs(), 500);
  EXPECT_EQ(policy.NextPauseMs(), 1000);
  EXPECT_EQ(policy.NextPauseMs(), 2000);
  EXPECT_EQ(policy.NextPauseMs(), 4000);
  EXPECT_EQ(policy.NextPauseMs(), 4000);  // no longer than the longest
  policy.Reopened();
  EXPECT_FALSE(policy.Due());
  // Still no good read: the next reopening goes on from the longest pause.
  for (int i = 0; i < 3; ++i) policy.RoundEnded(false);
  EXPECT_TRUE(policy.Due());
  EXPECT_EQ(policy.NextPauseMs(), 4000);
  // A good read: the pause starts short again.
  policy.RoundEnded(true);
  EXPECT_EQ(policy.NextPauseMs(), 500);
}

TEST(ReopenPolicy, ZeroRoundsNeverReopens) {
  ReopenPolicy policy(0);
  for (int i = 0; i < 100; ++i) policy.RoundEnded(false);
  EXPECT_FALSE(policy.Due());
}

TEST(PollStatistics, SummaryLikeAPing) {
  PollStatistics statistics;
  statistics.rounds = 3;
  statistics.lateRounds = 1;
  statistics.CountRead(true, 0, 12.5, "DB10.DW0");
  statistics.CountRead(false, 4, 480.0, "DB10.DW6");
  statistics.CountRead(true, 1, 30.25, "DB10.D6.4");
  statistics.reopens = 1;
  EXPECT_EQ(statistics.Summary(),
            "3 rounds (1 late), 3 reads, 1 failed (33.3%), 5 retries, port reopened 1 time, slowest read 480.0 ms "
            "(DB10.DW6)");
  EXPECT_EQ(PollStatistics{}.Summary(), "0 rounds, 0 reads, 0 failed (0.0%), 0 retries");
}

TEST(DriverLines, RetriesAndAMissingBlock) {
  const std::vector<oxak7::hostkit::LogLine> failed = {
      {8, "OXAK7> ReadDBAddr() wrong reply(0) #5 (r=1)"},
      {8, "OXAK7> DoRead(), # of retries : 4"},
      {8, "OXAK7> Single Read() , ret val is 2"},
  };
  EXPECT_EQ(RetriesLogged(failed), 4u);
  EXPECT_TRUE(BlockMissing(failed));
  const std::vector<oxak7::hostkit::LogLine> lost = {{8, "OXAK7> ReadDBAddr() Receive() error #1 (r=1)"}};
  EXPECT_EQ(RetriesLogged(lost), 0u);
  EXPECT_FALSE(BlockMissing(lost));
}

Reading ReadingOf(const std::string& text, s5::Format format, std::vector<std::uint16_t> words) {
  GateRequest request;
  EXPECT_FALSE(ParseGateRequest(text, format, request).has_value()) << text;
  const auto cells = CellsOf(request, words);
  EXPECT_FALSE(cells.empty());
  return Reading{"2026-01-02T03:04:05.006+01:00", 7, text, cells.front(), kGood};
}

TEST(Outputs, SameColumnsForAWordAndABit) {
  const Reading word = ReadingOf("DB10.DW6", s5::Format::KY, {0x1234});
  const Reading bit = ReadingOf("01000604", s5::Format::KY, {1});
  EXPECT_EQ(CsvLine(word), "2026-01-02T03:04:05.006+01:00,7,DB10.DW6,DB10.DW6,KY,\"18,52\",1234,good");
  EXPECT_EQ(CsvLine(bit), "2026-01-02T03:04:05.006+01:00,7,01000604,DB10.D6.4,bit,1,1,good");
  const auto wordObject = nlohmann::json::parse(JsonLine(word));
  const auto bitObject = nlohmann::json::parse(JsonLine(bit));
  for (const auto& [key, value] : wordObject.items()) EXPECT_TRUE(bitObject.contains(key)) << key;
  EXPECT_EQ(wordObject.size(), bitObject.size());
  EXPECT_EQ(ReadTableCells(word).size(), ReadTableTitles().size());
  EXPECT_EQ(ReadTableCells(bit).size(), ReadTableTitles().size());
}

TEST(Outputs, CsvQuotesWhatNeedsIt) {
  Reading reading = ReadingOf("DB1.DW0", s5::Format::KC, {0x2241});  // '"' 'A'
  EXPECT_EQ(CsvLine(reading), "2026-01-02T03:04:05.006+01:00,7,DB1.DW0,DB1.DW0,KC,\"\"\"A\",2241,good");
}

// A spreadsheet opens a field beginning with = + - @ (or a tab or CR) as a
// formula: KC characters are marked with an apostrophe, numbers are not.
struct CsvValueCase {
  s5::Format format;
  std::vector<std::uint16_t> words;
  std::string field;  // the value column as written
};

class CsvValues : public ::testing::TestWithParam<CsvValueCase> {};

TEST_P(CsvValues, FormulaStartsAreMarked) {
  const CsvValueCase& c = GetParam();
  const std::string line = CsvLine(ReadingOf("DB1.DW0", c.format, c.words));
  const std::string format(s5::FormatName(c.format));
  EXPECT_NE(line.find("," + format + "," + c.field + ","), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CsvValues,
    ::testing::Values(CsvValueCase{s5::Format::KC, {0x3D41}, "\"'=A\""},
                      CsvValueCase{s5::Format::KC, {0x2B31}, "\"'+1\""},
                      CsvValueCase{s5::Format::KC, {0x2D31}, "\"'-1\""},
                      CsvValueCase{s5::Format::KC, {0x4041}, "\"'@A\""},
                      // An apostrophe of the value's own gets one more: a reader drops exactly one.
                      CsvValueCase{s5::Format::KC, {0x273D}, "\"''=\""}, CsvValueCase{s5::Format::KC, {0x413D}, "A="},
                      // Control bytes show as \xNN: a tab or CR never leads.
                      CsvValueCase{s5::Format::KC, {0x093D}, "\\x09="}, CsvValueCase{s5::Format::KF, {0xFFFF}, "-1"},
                      CsvValueCase{s5::Format::KG, {0x01A0, 0x0000}, "-1.5"}));

TEST(Outputs, SpreadsheetSafeFields) {
  // Any other column: a formula start is marked unless the field is a number.
  EXPECT_EQ(SpreadsheetSafe("=1+1", false), "'=1+1");
  EXPECT_EQ(SpreadsheetSafe("\t=1", false), "'\t=1");
  EXPECT_EQ(SpreadsheetSafe("\r=1", false), "'\r=1");
  EXPECT_EQ(SpreadsheetSafe("-inf", false), "'-inf");
  EXPECT_EQ(SpreadsheetSafe("-1.234568e+07", false), "-1.234568e+07");
  EXPECT_EQ(SpreadsheetSafe("'A", false), "'A");
  EXPECT_EQ(SpreadsheetSafe("", true), "");
}

TEST(Outputs, JsonOfAValueNotReadYet) {
  GateRequest request;
  ASSERT_FALSE(ParseGateRequest("DB1.DW0", s5::Format::KG, request).has_value());
  const Reading reading{"t", 0, "DB1.DW0", EmptyCellsOf(request).front(), kBad};
  const auto object = nlohmann::json::parse(JsonLine(reading));
  EXPECT_TRUE(object["value"].is_null());
  EXPECT_TRUE(object["number"].is_null());
  EXPECT_TRUE(object["raw"].is_null());
  EXPECT_FALSE(object.contains("round"));  // a single read has no round
  EXPECT_EQ(QuietLine(reading), "-");
}

TEST(Outputs, AlignedColumnsCutToTheWidth) {
  const auto lines = AlignColumns({{"A", "BBBB", "C"}, {"AAA", "B", "CCCCCC"}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "A    BBBB  C");
  EXPECT_EQ(lines[1], "AAA  B     CCCCCC");
  EXPECT_EQ(AlignColumns({{"AAA", "B", "CCCCCC"}}, 8).front(), "AAA  B  ");
}

TEST(GateRequest, RangeOfKgValuesAndItsCells) {
  GateRequest request;
  ASSERT_FALSE(ParseGateRequest("DB5.DW10-13", s5::Format::KG, request).has_value());
  EXPECT_EQ(WordsOf(request), 4);
  const std::vector<std::uint16_t> words = {0x0140, 0x0000, 0x01C0, 0x0000};  // 1.0 and -1.0
  const auto cells = CellsOf(request, words);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].gate, "DB5.DW10");
  EXPECT_EQ(cells[0].text, "1");
  EXPECT_EQ(cells[1].gate, "DB5.DW12");
  EXPECT_EQ(cells[1].raw, "01C0 0000");
  EXPECT_EQ(*cells[1].number, -1.0);
  // Three words hold no whole number of KG values.
  EXPECT_TRUE(ParseGateRequest("DB5.DW10-12", s5::Format::KG, request).has_value());
}

TEST(GateRequest, RefusalsAndTheirExitCodes) {
  GateRequest request;
  const auto shape = ParseGateRequest("0010051", s5::Format::Default, request);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->exitCode, 2);
  EXPECT_FALSE(shape->askDriver);
  const auto range = ParseGateRequest("25600000", s5::Format::Default, request);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->exitCode, 3);
  EXPECT_TRUE(range->askDriver);  // the driver's own text: its line goes beside
  const auto friendly = ParseGateRequest("DB256.DW0", s5::Format::Default, request);
  ASSERT_TRUE(friendly.has_value());
  EXPECT_EQ(friendly->exitCode, 3);
  EXPECT_FALSE(friendly->askDriver);
}

TEST(SysfsTty, ReadsDriverAndLatencyFromATreeOfItsOwn) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("oxak7-parts-sysfs-" + std::to_string(getpid()));
  fs::create_directories(root / "class/tty/ttyUSB3/device");
  fs::create_directories(root / "class/tty/ttyS0/device");
  fs::create_directories(root / "drivers/ftdi_sio");
  fs::create_directory_symlink(root / "drivers/ftdi_sio", root / "class/tty/ttyUSB3/device/driver");
  std::ofstream(root / "class/tty/ttyUSB3/device/latency_timer") << "16\n";

  const SysfsTty usb = ReadSysfsTty(root.string(), "ttyUSB3");
  EXPECT_TRUE(usb.found);
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_EQ(usb.latencyMs, 16);
  const SysfsTty uart = ReadSysfsTty(root.string(), "ttyS0");
  EXPECT_TRUE(uart.found);
  EXPECT_FALSE(uart.latencyMs.has_value());
  EXPECT_FALSE(ReadSysfsTty(root.string(), "ttyUSB9").found);
  EXPECT_FALSE(ReadSysfsTty(root.string(), "../class").found);  // a name, never a path
  fs::remove_all(root);

  const auto fix = LatencyFix("ttyUSB3", usb);
  ASSERT_GE(fix.size(), 3u);
  EXPECT_NE(fix[2].find("DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\""), std::string::npos) << fix[2];
}

TEST(Cp437, AsciiBoxesForAConsoleWithoutEither) {
  // The banner's double-line box: corners C9 BB C8 BC, lines CD and BA.
  EXPECT_EQ(Cp437ToAscii("\xC9\xCD\xCD\xBB\n\xBA x \xBA\n\xC8\xCD\xBC\xE1"), "+==+\n| x |\n+=+?");
  EXPECT_EQ(Cp437ToAscii("\xC4\xB3"), "-|");  // single lines
}

}  // namespace
