// What the user asks for on the command line: an address in one of the
// forms the help promises and the format its value is shown in; checked
// before the driver sees anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "s5data/address.h"
#include "s5data/format.h"

namespace oxak7::cli {

struct GateRequest {
  std::string typed;                                // as the user typed it
  s5data::Address address;                          // a word, a bit, or a range of words
  s5data::Format format = s5data::Format::Default;  // ignored for a bit
  // read --block: one block read of the driver's, whose check decides the
  // limits (a range is split into block reads of at most 255 words).
  bool driverBlock = false;
};

// Why a text was refused, and the exit code that says so.
struct InputRefusal {
  int exitCode = 0;
  std::string message;  // "address '0100' refused: ..."
  // The address is a driver text of the right shape whose numbers are out of
  // range: the driver's own check is worth showing beside it.
  bool askDriver = false;
};

// Parses `text` with the format; a bit takes no format (its value is 0 or 1).
// A two-word format (KG) must fit the address's words.
std::optional<InputRefusal> ParseGateRequest(const std::string& text, s5data::Format format, GateRequest& request);

// `read --block N ADDRESS`: N words from an address in any form in one block
// read; the driver's block check decides the limits (and refuses a bit).
std::optional<InputRefusal> ParseBlockRequest(const std::string& text, int words, s5data::Format format,
                                              GateRequest& request);

// The words a request reads: a range's or a block's words, or the words of
// the one value at a word address (2 for KG).
int WordsOf(const GateRequest& request);

// One value of a request as every output shows it.
struct ValueCell {
  std::string gate;              // the friendly address of the value: DB10.DW6, DB10.D6.3
  std::string format;            // "KF", "default", "bit"
  std::string text;              // the value in the format; empty when there is none
  std::optional<double> number;  // the value as a number, when there is one
  std::string raw;               // the words in hex, "1234" or "0140 0000"; a bit "0"/"1"
};

// The values of a request from the words read (a bit: one word 0 or 1). A
// word the format cannot show (a KZ word that is not BCD) gives its reason
// as the text.
std::vector<ValueCell> CellsOf(const GateRequest& request, std::span<const std::uint16_t> words);
// The cells a request shows before anything was read: its gates, no values.
std::vector<ValueCell> EmptyCellsOf(const GateRequest& request);

// The words to write for `valueText`: 0 or 1 for a bit, else the format's
// text. The refusal (exit 2) says what the format takes.
std::optional<InputRefusal> ParseWriteValue(const GateRequest& request, const std::string& valueText,
                                            std::vector<std::uint16_t>& words);

// "DB10.DW6" for the word `word` of the request's block.
std::string WordGate(const GateRequest& request, int word);

}  // namespace oxak7::cli
