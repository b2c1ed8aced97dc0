// oxak7 watch: reads its gates round after round on a fixed schedule. On a
// terminal a table is redrawn in place (ANSI cursor movement), cut to the
// terminal's width; elsewhere every round prints its rows (plain, CSV or
// JSON lines). A failed read keeps the gate's last value, marked stale;
// after some rounds in a row without a good read the port is closed and
// opened again, with a growing pause, until the device is back. Ctrl-C ends
// it after the current read, with EndOxa; a summary follows on stderr.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "gate_access.h"
#include "poll_schedule.h"
#include "poll_statistics.h"
#include "port_probe.h"

namespace oxak7::cli {
namespace {

// Steady-clock milliseconds, so the poll schedule is not thrown off when the wall clock is set;
// the values mean nothing as times of day.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One watched request with its running state across rounds; cells keep the last good values, so a
// failed read still has something to show.
struct WatchedGate {
  CheckedRequest checked;
  std::vector<ValueCell> cells;  // the last good values, or none yet
  bool haveValue = false;
  bool lastFailed = false;
  std::string lastGoodTime = "-";
  unsigned good = 0;
  unsigned failed = 0;

  // Good after a successful last read, stale when the last read failed but an earlier one gave
  // values, bad when no read has succeeded yet.
  const char* Quality() const { return !lastFailed ? kGood : haveValue ? kStale : kBad; }
};

std::vector<std::string> TableTitles() {
  return {"ADDRESS", "GATE", "FORMAT", "VALUE", "QUALITY", "LAST GOOD", "GOOD", "FAILED"};
}

std::vector<std::vector<std::string>> TableRows(const std::vector<WatchedGate>& gates) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& gate : gates) {
    for (const auto& cell : gate.cells) {
      // One row per cell, so a request yielding several values takes several rows; an empty text
      // is shown as '-'.
      rows.push_back({gate.checked.request.typed, cell.gate, cell.format, cell.text.empty() ? "-" : cell.text,
                      gate.Quality(), gate.lastGoodTime, std::to_string(gate.good), std::to_string(gate.failed)});
    }
  }
  return rows;
}

class TableView {
 public:
  TableView(const std::string& port, unsigned periodMs) : port_(port), periodMs_(periodMs) {}

  // Redraws in place. The cursor goes up over the lines drawn last time, each line is erased and
  // rewritten, and ESC[J clears what remains below, so a table that got shorter leaves no old
  // lines behind.
  void Draw(const std::vector<WatchedGate>& gates, unsigned round) {
    // The width is asked every time, so that the table follows a resize.
    const unsigned width = TerminalColumns();
    std::vector<std::vector<std::string>> rows{TableTitles()};
    for (auto& row : TableRows(gates)) rows.push_back(std::move(row));
    std::vector<std::string> lines = AlignColumns(rows, width);
    std::string header = "oxak7 watch  " + port_ + "  every " + std::to_string(periodMs_) + " ms  round " +
                         std::to_string(round) + "  (Ctrl-C ends)";
    // The header is cut so it stays on one terminal row; a wrapped line would make the count of
    // lines to move up too small. A width of 0 means unknown and leaves the header whole.
    if (width != 0 && header.size() > width) header.resize(width);
    lines.insert(lines.begin(), header);
    if (linesDrawn_ > 0) std::printf("\x1b[%uA", linesDrawn_);
    for (const auto& line : lines) std::printf("\x1b[2K\r%s\n", line.c_str());
    std::printf("\x1b[J");
    linesDrawn_ = static_cast<unsigned>(lines.size());
    std::fflush(stdout);
  }
  // Something else was written: the next table goes below it.
  void Break() { linesDrawn_ = 0; }

 private:
  std::string port_;
  unsigned periodMs_;
  // How many lines the last Draw printed; 0 means the next Draw starts where the cursor is.
  unsigned linesDrawn_ = 0;
};

class WatchPrinter {
 public:
  WatchPrinter(const WatchOptions& options, const std::string& port)
      : options_(options), escapes_(StdoutTakesEscapes()), view_(port, options.intervalMs) {}

  // Opens in append mode and writes the CSV header only when the file is empty, so a log extended
  // over several runs holds a single header. The position is moved to the end first so that tellp
  // reports the file's size.
  bool OpenLog() {
    if (options_.logFile.empty()) return true;
    log_.open(options_.logFile, std::ios::app);
    if (!log_) return false;
    log_.seekp(0, std::ios::end);
    if (log_.tellp() == 0) log_ << CsvHeader() << '\n';
    return true;
  }

  void Round(const std::vector<WatchedGate>& gates, unsigned round, const std::string& time) {
    const ShowOptions& show = options_.show;
    // The stdout CSV header comes only before round 1, while the log file's header is settled once
    // in OpenLog.
    if (round == 1 && !show.quiet && show.output == OutputStyle::Csv) std::printf("%s\n", CsvHeader().c_str());
    std::vector<Reading> readings;
    for (const auto& gate : gates) {
      for (const auto& cell : gate.cells)
        readings.push_back(Reading{time, round, gate.checked.request.typed, cell, gate.Quality()});
    }
    // The log gets CSV lines whatever style stdout uses, and it is flushed each round so it holds
    // every finished round.
    if (log_) {
      for (const auto& reading : readings) log_ << CsvLine(reading) << '\n';
      log_.flush();
    }
    // Quiet mode puts a whole round on one line with the values joined by tabs: a round with three
    // cells prints three fields.
    if (show.quiet) {
      std::string line;
      for (const auto& reading : readings) {
        if (!line.empty()) line += '\t';
        line += QuietLine(reading);
      }
      std::printf("%s\n", line.c_str());
    } else if (show.output == OutputStyle::Csv) {
      for (const auto& reading : readings) std::printf("%s\n", CsvLine(reading).c_str());
    } else if (show.output == OutputStyle::Json) {
      for (const auto& reading : readings) std::printf("%s\n", JsonLine(reading).c_str());
    } else if (escapes_) {
      view_.Draw(gates, round);
    } else {
      // Without escapes the table is printed in full each round, each line prefixed with its round
      // number so rounds can be told apart.
      for (const auto& line : AlignColumns(TableRows(gates))) std::printf("round %u  %s\n", round, line.c_str());
    }
    std::fflush(stdout);
  }

  // Tells something on stderr between rounds.
  void Tell(const std::string& message) {
    // Breaking the view after a message keeps the next Draw from moving up over the message and
    // erasing it.
    Complain(message);
    view_.Break();
  }

 private:
  // Refers to the caller's options, which must outlive the printer.
  const WatchOptions& options_;
  bool escapes_;
  TableView view_;
  std::ofstream log_;
};

}  // namespace

int RunWatch(const CommonOptions& common, const WatchOptions& options) {
  const ParsedRequests parsed = ParseRequests(options.addresses, options.show.format);
  if (parsed.refusal && parsed.refusal->exitCode == kExitUsage) return Refuse(*parsed.refusal);
  // What the port is, before the driver holds it.
  if (!common.line.port.empty()) {
    for (const auto& line : DescribePort(common.line.port, "/sys")) Complain(line);
  }
  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  DriverSession& driver = station.Driver();
  std::vector<CheckedRequest> requests;
  if (const int code = CheckRequests(driver, parsed, requests); code != kExitDone) return code;
  std::vector<WatchedGate> gates;
  for (auto& checked : requests) {
    WatchedGate gate;
    // The empty cells are taken before checked is moved from, so every gate has rows to show even
    // before its first good read.
    gate.cells = EmptyCellsOf(checked.request);
    gate.checked = std::move(checked);
    gates.push_back(std::move(gate));
  }
  WatchPrinter printer(options, station.PortName());
  if (!printer.OpenLog()) {
    Complain("cannot append to the log file '" + options.logFile + "'");
    return kExitUsage;
  }

  PollStatistics statistics;
  PollSchedule schedule(options.intervalMs, NowMs());
  ReopenPolicy reopen(options.reopenAfter);
  bool stopped = false;
  while (!stopped) {
    // The counter goes up at the start of a round, so the round numbers passed to Round and used
    // in the late message start at 1.
    ++statistics.rounds;
    bool anyGood = false;
    for (auto& gate : gates) {
      // Ctrl-C is checked before each read, so it ends the watch after the read in progress rather
      // than after the whole round.
      if (StopRequested()) {
        stopped = true;
        break;
      }
      const RequestRead read = ReadRequest(driver, gate.checked);
      // A request may be read in several parts; the statistics count each part with its retries
      // and time.
      for (const auto& part : read.parts) statistics.CountRead(part.good, part.retries, part.ms, part.gate);
      // A failed read leaves cells and lastGoodTime as they were, so the gate shows its last
      // values marked stale.
      gate.lastFailed = !read.good;
      if (!read.good) {
        ++gate.failed;
        continue;
      }
      anyGood = true;
      ++gate.good;
      gate.haveValue = true;
      gate.cells = CellsOf(gate.checked.request, read.words);
      gate.lastGoodTime = LocalTimeOfDay();
    }
    if (stopped) {
      // An interrupted round is neither printed nor counted, so the summary reports only complete
      // rounds.
      --statistics.rounds;
      break;
    }
    printer.Round(gates, statistics.rounds, IsoTimeNow());
    // With options.rounds at 0 this never breaks, and the watch runs until stopped.
    if (options.rounds != 0 && statistics.rounds >= options.rounds) break;

    // anyGood is true if at least one gate read well, so a single answering gate keeps the port
    // from being reopened.
    reopen.RoundEnded(anyGood);
    if (reopen.Due()) {
      printer.Tell("no good read in " + std::to_string(reopen.FailedRoundsInRow()) + " rounds: closing port " +
                   station.PortName() + " to open it again");
      driver.CloseCom();
      ++statistics.reopens;
      // Tries again until the port opens or Ctrl-C comes during a pause; each pause comes from the
      // reopen policy.
      for (;;) {
        const std::int64_t pause = reopen.NextPauseMs();
        if (WaitForStop(static_cast<unsigned>(pause))) {
          stopped = true;
          break;
        }
        const Station::Reopen reopened = station.ReopenPort();
        if (!reopened.renamed.empty()) printer.Tell(reopened.renamed);
        const std::string& cause = reopened.cause;
        if (reopened.result == OXA_DONE) {
          printer.Tell("port " + station.PortName() + " is open again");
          reopen.Reopened();
          break;
        }
        printer.Tell("port " + station.PortName() + " does not open yet" + (cause.empty() ? "" : ": " + cause) +
                     "; next try in " + std::to_string(reopen.NextPauseMsPeek()) + " ms");
      }
      // The schedule starts afresh after a reopen, so the time spent reopening is not reported as
      // a late round. continue starts the next round at once, without the usual wait.
      schedule = PollSchedule(options.intervalMs, NowMs());
      continue;
    }
    const PollSchedule::Next next = schedule.RoundEnded(NowMs());
    if (next.late) {
      ++statistics.lateRounds;
      printer.Tell("round " + std::to_string(statistics.rounds) + " took " + std::to_string(next.roundMs) +
                   " ms, longer than the period of " + std::to_string(options.intervalMs) + " ms");
    }
    // The wait is what remains of the period after this round; a Ctrl-C during it ends the loop.
    stopped = WaitForStop(static_cast<unsigned>(next.waitMs));
  }

  bool anyFailed = false;
  // The exit code follows each gate's last read only: a gate that failed earlier but read well at
  // the end does not count.
  for (const auto& gate : gates) anyFailed = anyFailed || gate.lastFailed;
  Complain("watch ended after " + statistics.Summary() + (stopped ? " (stopped)" : ""));
  return anyFailed ? kExitTransferFailed : kExitDone;
}

}  // namespace oxak7::cli
