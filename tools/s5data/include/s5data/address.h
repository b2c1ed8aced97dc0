// Gate addresses as a user types them, and the driver's address text for them.
//
// Accepted forms (keywords in any case, nothing else around them, no blanks):
//   DDDWWW       the driver's text for a word: exactly 6 digits
//   DDDWWWBB     the driver's text for a bit: exactly 8 digits
//   DBn.DWm      word m of data block n
//   DBn.Dm.b     bit b of word m of data block n
//   DBn.DWm-k    words m to k (inclusive) of data block n
// Limits: DB 0 to 255, word 0 to 254, bit 0 to 15.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "s5data/result.h"

namespace oxak7::s5data {

inline constexpr int kMaxDbNumber = 255;
inline constexpr int kMaxWordAddress = 254;
inline constexpr int kMaxBitNumber = 15;
// The most words one block read of the driver carries.
inline constexpr int kMaxBlockWords = 255;

struct Address {
  int db = 0;
  int word = 0;   // the first word of a range
  int bit = -1;   // 0 to 15, or -1 for whole words
  int count = 1;  // words; more than 1 only for a range

  bool IsBit() const { return bit >= 0; }
  bool IsRange() const { return count > 1; }
  int LastWord() const { return word + count - 1; }
  friend bool operator==(const Address&, const Address&) = default;
};

// Parses what a user typed. On refusal the error names the rule broken,
// e.g. "DB 300 is out of range: DB 0 to 255".
Result<Address> ParseAddress(std::string_view text);

// The driver's address text of the address's first word or bit:
// "010006" for DB10 word 6, "01000603" for DB10 word 6 bit 3.
// Precondition: the address lies within the limits above.
std::string DriverText(const Address& address);

// "DB10.DW6", "DB10.D6.3", "DB10.DW0-20": the friendly form of an address.
std::string FriendlyText(const Address& address);

// Whether a value of `words` words starting at the address stays inside the
// addressable words (a two-word format at word 254 does not). Bits take one
// word. Returns an empty text when it fits, otherwise the reason.
std::string CheckWordsFit(const Address& address, int words);

// The driver block reads that cover the address's words, in order, each of at
// most maxWords words (a word address gives one read of its one word).
// Precondition: maxWords >= 1.
std::vector<Address> SplitIntoBlockReads(const Address& address, int maxWords = kMaxBlockWords);

}  // namespace oxak7::s5data
