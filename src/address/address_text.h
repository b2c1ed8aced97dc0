// The common parser of a gate's address text, DDDWWWBB:
//   positions 0-2  data block number, three digits, 0..255
//   positions 3-5  word address, three digits, 0..254
//   positions 6-7  bit number 0..15 (one or two digits, a leading blank
//                  allowed), or two blanks for the whole word
// Characters after position 7 pass no character check. A text shorter than
// nine characters reads as if blanks filled it up to nine; when position 6
// is a blank and position 7 a digit, a digit at position 8 joins the bit
// number (" 51" is bit 51 and refused).
//
// The parser works on a local copy of at most 11 characters. A longer text
// is cut to its first 11 characters and parsed like that prefix: only
// positions 0..8 carry meaning, so the result is the same as for the whole
// text. Nothing of the host's text is read beyond its 11th character (or
// its terminator, whichever comes first), and the refusal line quotes the
// local copy, so a long text never makes a long log line.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

inline constexpr std::int32_t kParseAccepted = 0;
inline constexpr std::int32_t kParseRefused = 1;

// The longest address text that is read; longer texts are cut to it.
inline constexpr int kAddressTextLimit = 11;

// Values every parse that passes the character check stores for the host.
inline constexpr std::int32_t kGateFixed48 = 48;
inline constexpr std::int32_t kGateFixed16 = 16;

// The bit number that stands for the whole word.
inline constexpr std::int32_t kWholeWord = -1;

// Checks address.text and fills dbNumber, wordAddress, bitNumber and the two
// fixed fields. On a refusal it logs one line and returns kParseRefused;
// the fields written up to the broken rule stay written:
//   illegal character    nothing written
//   illegal DB number    fixed48 and fixed16
//   illegal word address also dbNumber
//   illegal bit number   also wordAddress
std::int32_t Parse(GateAddress& address);

}  // namespace oxak7
