/*
 * Writes a run of words to a data block. It checks the request against the station's writable word
 * ranges and the line, reads the words first as the "before" value, writes them one at a time
 * until the first failure, then reads the block back and reports success only when every word
 * matches. The read-back goes to the poller through WordsHeld so gates and ranges show it at once,
 * and an unanswered read makes the poller mark the line silent.
 */
#include "word_write.h"

#include "driver_lines.h"
#include "log.h"
#include "write_executor.h"

namespace oxak7::gateway {
namespace {

WriteOutcome Refused(const std::string& why) {
  WriteOutcome outcome;
  outcome.error = why;
  return outcome;
}

// The writable ranges that hold every word asked for: one is enough.
bool InWritableRange(const StationConfig& station, const Poller& poller, const WordsToWrite& request, bool& refused) {
  // The first writable range of the same block that holds words word to end-1 decides; words 10 to
  // 12 fit a range from 8 with count 5, since end 13 does not pass 8+5.
  const int end = request.word + static_cast<int>(request.words.size());
  for (std::size_t i = 0; i < station.wordRanges.size(); ++i) {
    const WordRangeConfig& range = station.wordRanges[i];
    if (!range.writable || range.db != request.db || request.word < range.word || end > range.word + range.count)
      continue;
    refused = poller.RangeRefused(static_cast<int>(i));
    return true;
  }
  return false;
}

}  // namespace

std::string WordsText(int db, int word, int count) {
  std::string text = "DB" + std::to_string(db) + ".DW" + std::to_string(word);
  // One word reads "DB5.DW10"; three words from 10 read "DB5.DW10-12".
  if (count > 1) text += "-" + std::to_string(word + count - 1);
  return text;
}

std::string DescribeWordsTaken(const WordsToWrite& request, const WriteOutcome& outcome) {
  // Without one flag per word nothing can be said word by word.
  if (outcome.wordsTaken.size() != request.words.size()) return "which words were written is not known";
  std::string taken;
  std::string notTaken;
  const auto add = [&](std::string& list, int first, int count) {
    list += (list.empty() ? "" : ", ") + WordsText(request.db, first, count);
  };
  std::size_t i = 0;
  // Runs of equal flags are grouped: true, true, false from word 10 gives "DB5.DW10-11 written,
  // DB5.DW12 not".
  while (i < outcome.wordsTaken.size()) {
    std::size_t j = i;
    while (j < outcome.wordsTaken.size() && outcome.wordsTaken[j] == outcome.wordsTaken[i]) ++j;
    add(outcome.wordsTaken[i] ? taken : notTaken, request.word + static_cast<int>(i), static_cast<int>(j - i));
    i = j;
  }
  if (notTaken.empty()) return taken + " written";
  if (taken.empty()) return "none written (" + notTaken + " not)";
  return taken + " written, " + notTaken + " not";
}

WriteOutcome ExecuteWordWrite(const StationConfig& station, Poller& poller, const WriteOrder& order) {
  const WordsToWrite& request = *order.words;
  const int count = static_cast<int>(request.words.size());
  const std::string what = WordsText(request.db, request.word, count);
  bool refused = false;
  // The checks run in this order, so an empty request or one outside every writable range is
  // refused before the order's own invalid text or the line is looked at.
  if (count == 0) return Refused("no words to write");
  if (!InWritableRange(station, poller, request, refused))
    return Refused(what + " lie in no writable word range of station " + station.name);
  if (!order.invalid.empty()) return Refused(order.invalid);
  if (refused) return Refused("the PLC refuses the words' address");
  if (const std::string line = LineRefusal(poller); !line.empty()) return Refused(line);

  hostkit::Station& driver = poller.Driver();
  WriteOutcome outcome;
  std::vector<std::uint16_t> before(request.words.size(), 0);
  // When the read before the write fails, an address refusal in the driver's lines means the PLC
  // refuses the words; any other failure counts as a silent line.
  outcome.hadBefore = driver.ReadBlock(request.db, request.word, before) == OXA_DONE;
  const std::string refusal = AddressRefusal(poller.DriverLines(), request.db);
  if (!outcome.hadBefore && !refusal.empty()) return Refused("not written: " + refusal);
  if (!outcome.hadBefore) {
    poller.LineWentSilent();
    return Refused("not written: the PLC did not answer the read before the write");
  }

  int written = 0;
  for (; written < count; ++written) {
    const std::int32_t rc =
        driver.WriteSingle(request.db, request.word + written, -1, request.words[static_cast<std::size_t>(written)]);
    poller.DriverLines();
    if (rc != OXA_DONE) break;
  }
  // The block is read back even after a failed write, so the answer tells what the PLC holds now.
  std::vector<std::uint16_t> back(request.words.size(), 0);
  const bool readBack = driver.ReadBlock(request.db, request.word, back) == OXA_DONE;
  poller.DriverLines();
  if (!readBack) {
    poller.LineWentSilent();
    outcome.error = (written == count ? std::string("written, but the read-back failed")
                                      : "the PLC did not take " + WordsText(request.db, request.word + written, 1) +
                                            " and the read-back failed") +
                    ": what the PLC holds now is not known (" + std::to_string(written) + " of " +
                    std::to_string(count) + " words reported written)";
    return outcome;
  }
  outcome.plcKnown = true;
  outcome.wordsHeld = back;
  poller.WordsHeld(request.db, request.word, back);
  for (std::size_t i = 0; i < back.size(); ++i) outcome.wordsTaken.push_back(back[i] == request.words[i]);
  // Success needs every word equal; wordsTaken keeps the match for each word, so two of three
  // taken can be described.
  outcome.ok = back == request.words;
  if (!outcome.ok)
    outcome.error = "the PLC does not hold every word asked for: " + DescribeWordsTaken(request, outcome);
  return outcome;
}

}  // namespace oxak7::gateway
