// oxak7 read and oxak7 write: addresses checked here and by the driver's
// address checks as a host does, then read or written.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "gate_access.h"

namespace oxak7::cli {
namespace {

// Writes read's rows as they come (CSV, JSON, values), or all at once as an
// aligned table at the end.
class ReadPrinter {
 public:
  // The CSV header goes out once, before any row, and only for labelled output: quiet mode and the
  // other styles print no header.
  explicit ReadPrinter(const ShowOptions& show) : show_(show) {
    if (!show_.quiet && show_.output == OutputStyle::Csv) std::printf("%s\n", CsvHeader().c_str());
  }
  // The table is printed when the printer is destroyed. In RunRead that happens on every return
  // after it was made, an interrupt included, so rows read so far still appear. rows_ starts with
  // the titles, so a size of 1 means no rows and nothing is printed.
  ~ReadPrinter() {
    if (show_.quiet || show_.output != OutputStyle::Table || rows_.size() <= 1) return;
    for (const auto& line : AlignColumns(rows_)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  ReadPrinter(const ReadPrinter&) = delete;
  ReadPrinter& operator=(const ReadPrinter&) = delete;

  // Every style except the table goes out and is flushed at once, so a pipe sees each value as it
  // is read; table rows are only collected.
  void Add(const Reading& reading) {
    if (show_.quiet) {
      std::printf("%s\n", QuietLine(reading).c_str());
    } else if (show_.output == OutputStyle::Csv) {
      std::printf("%s\n", CsvLine(reading).c_str());
    } else if (show_.output == OutputStyle::Json) {
      std::printf("%s\n", JsonLine(reading).c_str());
    } else {
      rows_.push_back(ReadTableCells(reading));
    }
    std::fflush(stdout);
  }

 private:
  // Refers to the caller's options, which must outlive the printer.
  const ShowOptions& show_;
  std::vector<std::vector<std::string>> rows_{ReadTableTitles()};
};

}  // namespace

int RunRead(const CommonOptions& common, const ReadOptions& options) {
  ParsedRequests parsed;
  if (options.blockWords != 0) {
    GateRequest request;
    // A block read makes a single request from the first address only; any further addresses are
    // not used.
    parsed.refusal = ParseBlockRequest(options.addresses.front(), options.blockWords, options.show.format, request);
    parsed.refusedText = options.addresses.front();
    parsed.requests.push_back(request);
  } else {
    parsed = ParseRequests(options.addresses, options.show.format);
  }
  // Bad usage is told before anything starts.
  if (parsed.refusal && parsed.refusal->exitCode == kExitUsage) return Refuse(*parsed.refusal);

  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  DriverSession& driver = station.Driver();
  std::vector<CheckedRequest> requests;
  // Refusals other than bad usage were not returned above; parsed still carries them into
  // CheckRequests, which now has the open driver.
  if (const int code = CheckRequests(driver, parsed, requests); code != kExitDone) return code;

  ReadPrinter printer(options.show);
  int code = kExitDone;
  for (const auto& checked : requests) {
    if (StopRequested()) return kExitInterrupted;
    const RequestRead read = ReadRequest(driver, checked);
    const std::string time = IsoTimeNow();
    // A failed read still yields rows, with empty cells and the bad quality, so every requested
    // address appears in the output.
    const auto cells = read.good ? CellsOf(checked.request, read.words) : EmptyCellsOf(checked.request);
    for (const auto& cell : cells) printer.Add(Reading{time, 0, checked.request.typed, cell, read.good ? kGood : kBad});
    // A failure does not end the loop: the remaining addresses are still read, and the command
    // ends with kExitTransferFailed.
    if (!read.good) {
      Complain(read.failure);
      code = kExitTransferFailed;
    }
  }
  return code;
}

int RunWrite(const CommonOptions& common, const WriteOptions& options) {
  // The address and the value are checked before anything starts.
  GateRequest request;
  std::vector<std::uint16_t> words;
  const auto refusal = ParseGateRequest(options.address, options.format, request);
  // The value is parsed only when the address parsed, since its words follow the parsed request;
  // with a refused address words stays empty.
  const auto badValue = refusal ? std::nullopt : ParseWriteValue(request, options.value, words);
  if (refusal && refusal->exitCode == kExitUsage) return Refuse(*refusal);
  if (badValue) return Refuse(*badValue);
  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  DriverSession& driver = station.Driver();
  // An address refusal that is not bad usage is told only now, through the overload that takes the
  // open driver.
  if (refusal) return Refuse(driver, *refusal, options.address);

  // One single write per word, each checked by the driver first.
  std::vector<Gate> gates;
  // Every word is checked before the first write. For a two-word value at word 10, words 10 and 11
  // are checked first, so a refusal of word 11 leaves the device untouched.
  for (std::size_t i = 0; i < words.size(); ++i) {
    s5data::Address word = request.address;
    word.word += static_cast<int>(i);
    Gate gate;
    if (driver.CheckSingle(s5data::DriverText(word), gate) != OXA_DONE) {
      Complain("address '" + options.address + "' refused" + driver.Reason());
      return kExitAddressRefused;
    }
    gates.push_back(gate);
  }
  const std::string gateText = s5data::FriendlyText(request.address);
  for (std::size_t i = 0; i < gates.size(); ++i) {
    if (StopRequested()) return kExitInterrupted;
    // words[i] goes to gates[i]; both vectors have the same length, because the check loop either
    // filled every gate or returned.
    if (driver.WriteSingle(gates[i], words[i]) != OXA_DONE) {
      Complain("write of " + gateText + " failed" + (i > 0 ? " after its first word was written" : "") +
               driver.Reason());
      return kExitTransferFailed;
    }
  }
  // The written value is shown as CellsOf renders the words, so the user sees the parsed value
  // rather than the text typed.
  const ValueCell written = CellsOf(request, words).front();
  const std::string format = request.address.IsBit() ? "bit" : std::string(s5data::FormatName(request.format));
  std::printf("%s  %s  %s  written %s", options.address.c_str(), gateText.c_str(), format.c_str(),
              written.text.c_str());
  // A bit has no raw word to show, so its line just ends.
  std::printf(request.address.IsBit() ? "\n" : "  raw %s\n", written.raw.c_str());
  if (!options.verify) return kExitDone;

  CheckedRequest checked;
  // The verify read checks the whole request afresh and goes through the normal read path, not
  // through the per-word gates used for writing.
  if (const int code = CheckRequest(driver, request, checked); code != kExitDone) return code;
  const RequestRead read = ReadRequest(driver, checked);
  if (!read.good) {
    Complain("read back: " + read.failure);
    return kExitTransferFailed;
  }
  const std::string back = CellsOf(request, read.words).front().text;
  std::printf("%s  %s  %s  read back %s\n", options.address.c_str(), gateText.c_str(), format.c_str(), back.c_str());
  // The comparison is on the raw words, so a read back of a different length, or with differing
  // words that render alike, still fails.
  if (read.words != words) {
    Complain("read back " + back + " differs from the value written");
    return kExitTransferFailed;
  }
  return kExitDone;
}

}  // namespace oxak7::cli
