/*
 * Parses and checks what the user typed before the driver sees it, and turns words into shown
 * values and value text into words. ParseGateRequest wraps s5data::ParseAddress: a range error
 * gives exit 3, any other error gives exit 2, and a bit is forced to the Default format.
 * ParseBlockRequest builds on it for --block. WordsOf gives the word count that EmptyCellsOf,
 * CellsOf and the gate reads all rely on. CellsOf fills the empty cells one value of
 * WordCount(format) words at a time, and ParseWriteValue gives the words for a write.
 */
#include "gate_request.h"

#include <algorithm>
#include <cstdio>

#include "exit_codes.h"

namespace oxak7::cli {
namespace {

// An empty text is not all digits, so an empty address never asks the driver.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

InputRefusal Refusal(int exitCode, const std::string& typed, const std::string& reason, bool askDriver = false) {
  return InputRefusal{exitCode, "address '" + typed + "' refused: " + reason, askDriver};
}

// A number out of its range is the address refused (3); a text of any other
// shape is bad usage (2). Only the range refusals name a range.
bool IsRangeRefusal(const std::string& reason) { return reason.find(" is out of range: ") != std::string::npos; }

// Gives four upper-case hex digits padded with zeros, so 0x140 gives "0140"; the buffer holds the
// four digits and the terminator.
std::string Hex(std::uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

std::optional<InputRefusal> ParseGateRequest(const std::string& text, s5data::Format format, GateRequest& request) {
  const auto parsed = s5data::ParseAddress(text);
  if (!parsed.ok()) {
    const bool range = IsRangeRefusal(parsed.error);
    // Only a range refusal of a text made wholly of digits is shown beside the driver's own check.
    return Refusal(range ? kExitAddressRefused : kExitUsage, text, parsed.error, range && AllDigits(text));
  }
  // A bit ignores the format asked for and takes Default, so it counts as one value of one word.
  request = GateRequest{text, parsed.value, parsed.value.IsBit() ? s5data::Format::Default : format};
  const std::string fit = s5data::CheckWordsFit(request.address, s5data::WordCount(request.format));
  if (!fit.empty()) {
    // The fit message is prefixed with the format's name so the user sees which format did not
    // fit.
    return Refusal(kExitAddressRefused, text, std::string(s5data::FormatName(request.format)) + ": " + fit);
  }
  return std::nullopt;
}

std::optional<InputRefusal> ParseBlockRequest(const std::string& text, int words, s5data::Format format,
                                              GateRequest& request) {
  // Parsed with Default, so the fit check of the requested format does not apply to the single
  // word parsed. The format is set after that check.
  if (auto refusal = ParseGateRequest(text, s5data::Format::Default, request)) return refusal;
  if (request.address.IsRange()) return Refusal(kExitUsage, text, "--block takes one word address, not a range");
  // The count is overwritten with N, so an address in any single-word form reads N words starting
  // from its word.
  request.address.count = words;
  request.format = format;
  request.driverBlock = true;
  const int per = s5data::WordCount(format);
  // For a two-word format, 5 words gives 5 % 2 = 1 and is refused, while 6 words gives three
  // values. The request is already changed when this refusal is returned.
  if (words % per != 0) {
    return Refusal(kExitUsage, text,
                   std::string(s5data::FormatName(format)) + " values span " + std::to_string(per) +
                       " words: --block takes a multiple of " + std::to_string(per));
  }
  return std::nullopt;
}

std::string WordGate(const GateRequest& request, int word) {
  return s5data::FriendlyText(s5data::Address{request.address.db, word, -1, 1});
}

// The order decides the count: a block first, then a bit (1), then a range's count, then the
// format's words; a word address in KG gives 2.
int WordsOf(const GateRequest& request) {
  if (request.driverBlock) return request.address.count;
  if (request.address.IsBit()) return 1;
  return request.address.count > 1 ? request.address.count : s5data::WordCount(request.format);
}

std::vector<ValueCell> EmptyCellsOf(const GateRequest& request) {
  std::vector<ValueCell> cells;
  // A bit gives exactly one cell, named by its full address with the format "bit".
  if (request.address.IsBit()) {
    cells.push_back(ValueCell{s5data::FriendlyText(request.address), "bit", {}, std::nullopt, {}});
    return cells;
  }
  const int per = s5data::WordCount(request.format);
  // One cell per whole value. A 5-word range in a two-word format gives cells at offsets 0 and 2
  // only, and the last word gets no cell.
  for (int offset = 0; offset + per <= WordsOf(request); offset += per) {
    cells.push_back(ValueCell{WordGate(request, request.address.word + offset),
                              std::string(s5data::FormatName(request.format)),
                              {},
                              std::nullopt,
                              {}});
  }
  return cells;
}

std::vector<ValueCell> CellsOf(const GateRequest& request, std::span<const std::uint16_t> words) {
  std::vector<ValueCell> cells = EmptyCellsOf(request);
  if (request.address.IsBit()) {
    // Any non-zero word reads as 1. With no word read, the cell stays empty.
    if (!words.empty()) {
      // One character, not a literal: MinGW's GCC 12 sees a false overlap
      // (-Wrestrict) in assigning a string literal chosen at run time.
      const bool set = words.front() != 0;
      cells.front().text = std::string(1, set ? '1' : '0');
      cells.front().number = set ? 1.0 : 0.0;
      cells.front().raw = cells.front().text;
    }
    return cells;
  }
  const std::size_t per = static_cast<std::size_t>(s5data::WordCount(request.format));
  // Fills only the cells whose words all arrived, so a short span leaves the later cells empty.
  for (std::size_t i = 0; i < cells.size() && (i + 1) * per <= words.size(); ++i) {
    const auto value = words.subspan(i * per, per);
    ValueCell& cell = cells[i];
    for (const std::uint16_t word : value) {
      // The words are joined with blanks, as in "0140 0000".
      if (!cell.raw.empty()) cell.raw += ' ';
      cell.raw += Hex(word);
    }
    const auto text = s5data::WordsToText(request.format, value);
    if (text.ok()) {
      cell.text = text.value;
    } else {
      // A value the format cannot show keeps its reason in the text. The number is set only if
      // WordsToValue succeeds on its own.
      cell.text = "? ";
      cell.text += text.error;
    }
    const auto number = s5data::WordsToValue(request.format, value);
    if (number.ok()) cell.number = number.value;
  }
  return cells;
}

std::optional<InputRefusal> ParseWriteValue(const GateRequest& request, const std::string& valueText,
                                            std::vector<std::uint16_t>& words) {
  // Cleared first, so a refusal always leaves `words` empty.
  words.clear();
  if (request.address.IsBit()) {
    // Only the exact texts "0" and "1" are taken; "01" or "true" is refused.
    if (valueText != "0" && valueText != "1") {
      return InputRefusal{kExitUsage, "bad value '" + valueText + "': a bit address takes 0 or 1", false};
    }
    words.push_back(valueText == "1" ? 1 : 0);
    return std::nullopt;
  }
  // A range is refused only after the bit test, so a bit address never reaches this check.
  if (request.address.IsRange()) {
    return InputRefusal{kExitUsage, "address '" + request.typed + "' refused: write takes one word or bit, not a range",
                        false};
  }
  const auto parsed = s5data::TextToWords(request.format, valueText);
  if (!parsed.ok()) return InputRefusal{kExitUsage, "bad value '" + valueText + "': " + parsed.error, false};
  words = parsed.value;
  return std::nullopt;
}

}  // namespace oxak7::cli
