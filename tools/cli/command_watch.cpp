// oxak7 watch: reads its gates round after round. On a terminal a table is
// redrawn in place (ANSI cursor movement); otherwise every round prints one
// plain line per gate. Ctrl-C ends it after the current read, with EndOxa.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

namespace oxak7::cli {
namespace {

struct WatchedGate {
  Gate gate;
  bool haveValue = false;
  std::uint16_t value = 0;
  std::string lastGoodTime = "-";
  unsigned good = 0;
  unsigned failed = 0;
  bool lastReadFailed = false;
};

std::string Cells(const WatchedGate& row) {
  char text[160];
  std::snprintf(text, sizeof text, "%-11s %-20s %-11s %-14s %7u %7u", row.gate.text.c_str(),
                Describe(row.gate).c_str(), row.haveValue ? FormatValue(row.gate, row.value).c_str() : "-",
                row.lastGoodTime.c_str(), row.good, row.failed);
  return text;
}

class TableView {
 public:
  TableView(const std::string& port, unsigned intervalMs) : port_(port), intervalMs_(intervalMs) {}

  void Draw(const std::vector<WatchedGate>& rows, unsigned round) {
    if (linesDrawn_ > 0) std::printf("\x1b[%uA", linesDrawn_);
    std::printf("\x1b[2K\roxak7 watch  %s  every %u ms  round %u  (Ctrl-C ends)\n", port_.c_str(), intervalMs_,
                round);
    std::printf("\x1b[2K\r%-11s %-20s %-11s %-14s %7s %7s\n", "Address", "Gate", "Value", "Last good read",
                "Good", "Failed");
    for (const auto& row : rows) std::printf("\x1b[2K\r%s\n", Cells(row).c_str());
    linesDrawn_ = static_cast<unsigned>(rows.size()) + 2;
    std::fflush(stdout);
  }

 private:
  std::string port_;
  unsigned intervalMs_;
  unsigned linesDrawn_ = 0;
};

void PrintPlainRound(const std::vector<WatchedGate>& rows, unsigned round) {
  for (const auto& row : rows) {
    std::printf("round %u  %s%s\n", round, Cells(row).c_str(), row.lastReadFailed ? "  read failed" : "");
  }
  std::fflush(stdout);
}

}  // namespace

int RunWatch(const CommonOptions& common, const WatchOptions& options) {
  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  DriverSession& driver = station.Driver();
  std::vector<Gate> gates;
  if (!CheckAddresses(driver, options.addresses, gates)) return kExitAddressRefused;

  std::vector<WatchedGate> rows;
  for (const auto& gate : gates) rows.push_back(WatchedGate{gate});
  const bool table = StdoutIsTerminal() && EnableAnsiOnStdout();
  TableView view(station.PortName(), options.intervalMs);

  unsigned round = 0;
  bool stopped = false;
  while (!stopped) {
    ++round;
    for (auto& row : rows) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      std::uint16_t value = 0;
      row.lastReadFailed = driver.ReadSingle(row.gate, value) != OXA_DONE;
      if (row.lastReadFailed) {
        ++row.failed;
        continue;
      }
      ++row.good;
      row.haveValue = true;
      row.value = value;
      row.lastGoodTime = LocalTimeOfDay();
    }
    if (stopped) break;
    if (table) {
      view.Draw(rows, round);
    } else {
      PrintPlainRound(rows, round);
    }
    if (options.rounds != 0 && round >= options.rounds) break;
    stopped = WaitForStop(options.intervalMs);
  }

  bool anyFailed = false;
  for (const auto& row : rows) anyFailed = anyFailed || row.lastReadFailed;
  Complain("watch ended after " + std::to_string(round) + (round == 1 ? " round" : " rounds") +
           (stopped ? " (stopped)" : ""));
  return anyFailed ? kExitTransferFailed : kExitDone;
}

}  // namespace oxak7::cli
