/*
 * Turns typed gate addresses into an Address and formats them back as driver or friendly text.
 * ParseAddress refuses empty or blank-holding text, then sends text starting with DB (in any case)
 * to ParseFriendly and all-digit text to ParseDriverText. Both consume the front of a shared
 * string_view through TakeNumber and TakeKeyword and pass the numbers to Checked for the range
 * tests. CheckWordsFit and SplitIntoBlockReads plan what a multi-word value or a read of a range
 * needs.
 */
#include "s5data/address.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace oxak7::s5data {
namespace {

// Every shape refusal ends with this text, so the user sees all accepted forms whichever one was
// mistyped.
constexpr std::string_view kShapeRule =
    "expected 6 or 8 digits or DBn.DWm, DBn.Dm.b, DBn.DWm-k (DDDWWW is a word, DDDWWWBB a bit)";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as typed, and its value; values past what any rule
// allows stop growing, so long runs cannot overflow.
struct Number {
  std::string_view digits;
  int value = 0;
};

// Takes the digits at the front of `rest`; false when there are none.
bool TakeNumber(std::string_view& rest, Number& number) {
  std::size_t n = 0;
  while (n < rest.size() && IsDigit(rest[n])) ++n;
  if (n == 0) return false;
  number.digits = rest.substr(0, n);
  number.value = 0;
  // The cap of 100000 lies above every limit, so a run such as 99999999 stops at 100000 and is
  // still refused, quoting its digits as typed.
  for (const char c : number.digits) number.value = std::min(number.value * 10 + (c - '0'), 100000);
  rest.remove_prefix(n);
  return true;
}

// Takes `keyword` (upper case) at the front of `rest`, in any case.
bool TakeKeyword(std::string_view& rest, std::string_view keyword) {
  if (rest.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    // Only the typed character is upper-cased, so `keyword` must already be upper case; toupper
    // leaves "." and "-" unchanged on both sides.
    if (std::toupper(static_cast<unsigned char>(rest[i])) != keyword[i]) return false;
  }
  rest.remove_prefix(keyword.size());
  return true;
}

std::string OutOfRange(std::string_view what, std::string_view digits, int max) {
  return std::string(what) + " " + std::string(digits) + " is out of range: " + std::string(what) + " 0 to " +
         std::to_string(max);
}

// Checks the numbers of an address against the driver's limits, in the order
// the driver checks them.
Result<Address> Checked(const Number& db, const Number& word, const Number* bit) {
  if (db.value > kMaxDbNumber) return Result<Address>::Refused(OutOfRange("DB", db.digits, kMaxDbNumber));
  if (word.value > kMaxWordAddress) {
    return Result<Address>::Refused(OutOfRange("word", word.digits, kMaxWordAddress));
  }
  if (bit != nullptr && bit->value > kMaxBitNumber) {
    return Result<Address>::Refused(OutOfRange("bit", bit->digits, kMaxBitNumber));
  }
  return Result<Address>::Done(Address{db.value, word.value, bit != nullptr ? bit->value : -1, 1});
}

// ParseAddress calls this only for all-digit text, so each character minus '0' is a digit; for
// "01000603" the fixed fields give DB 10, word 6, bit 3.
Result<Address> ParseDriverText(std::string_view text) {
  if (text.size() != 6 && text.size() != 8) {
    return Result<Address>::Refused(std::to_string(text.size()) + " digits: " + std::string(kShapeRule));
  }
  const Number db{text.substr(0, 3), (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0')};
  const Number word{text.substr(3, 3), (text[3] - '0') * 100 + (text[4] - '0') * 10 + (text[5] - '0')};
  if (text.size() == 6) return Checked(db, word, nullptr);
  const Number bit{text.substr(6, 2), (text[6] - '0') * 10 + (text[7] - '0')};
  return Checked(db, word, &bit);
}

// DBn.DWm, DBn.DWm-k or DBn.Dm.b; `rest` starts after "DB".
Result<Address> ParseFriendly(std::string_view rest) {
  const auto shape = [] { return Result<Address>::Refused(std::string(kShapeRule)); };
  Number db;
  Number word;
  // After the DB number ".D" must follow; a W then picks the word or range form, anything else the
  // bit form.
  if (!TakeNumber(rest, db) || !TakeKeyword(rest, ".D")) return shape();
  if (TakeKeyword(rest, "W")) {
    if (!TakeNumber(rest, word)) return shape();
    if (rest.empty()) return Checked(db, word, nullptr);
    Number last;
    // A range needs "-", a second number and nothing after; the start is checked first, so a bad
    // start is reported before a bad end.
    if (!TakeKeyword(rest, "-") || !TakeNumber(rest, last) || !rest.empty()) return shape();
    Result<Address> first = Checked(db, word, nullptr);
    if (!first.ok()) return first;
    if (last.value > kMaxWordAddress) {
      return Result<Address>::Refused(OutOfRange("word", last.digits, kMaxWordAddress));
    }
    if (last.value < word.value) {
      return Result<Address>::Refused("range DW" + std::string(word.digits) + "-" + std::string(last.digits) +
                                      " ends before it starts");
    }
    // DB10.DW0-20 gives word 0 with count 21; DW5-5 gives count 1, an ordinary word.
    first.value.count = last.value - word.value + 1;
    return first;
  }
  Number bit;
  if (!TakeNumber(rest, word) || !TakeKeyword(rest, ".") || !TakeNumber(rest, bit) || !rest.empty()) {
    return shape();
  }
  return Checked(db, word, &bit);
}

}  // namespace

Result<Address> ParseAddress(std::string_view text) {
  if (text.empty()) return Result<Address>::Refused("empty address: " + std::string(kShapeRule));
  if (std::any_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
    return Result<Address>::Refused("blanks are not allowed in an address: " + std::string(kShapeRule));
  }
  std::string_view rest = text;
  // Text starting with DB always takes the friendly path even if the rest fails; only wholly digit
  // text reaches the driver form.
  if (TakeKeyword(rest, "DB")) return ParseFriendly(rest);
  if (std::all_of(text.begin(), text.end(), IsDigit)) return ParseDriverText(text);
  return Result<Address>::Refused(std::string(kShapeRule));
}

std::string DriverText(const Address& address) {
  char text[40];
  if (address.IsBit()) {
    // Zero-padding to three, three and two digits rebuilds the fixed-width driver text.
    std::snprintf(text, sizeof text, "%03d%03d%02d", address.db, address.word, address.bit);
  } else {
    std::snprintf(text, sizeof text, "%03d%03d", address.db, address.word);
  }
  return text;
}

std::string FriendlyText(const Address& address) {
  // Appended piece by piece: "W" + std::to_string(...) trips MinGW GCC 12's
  // -Wrestrict at -O3 (a false alarm inside std::string).
  std::string text = "DB" + std::to_string(address.db) + ".D";
  if (address.IsBit()) return text + std::to_string(address.word) + "." + std::to_string(address.bit);
  text += 'W';
  text += std::to_string(address.word);
  if (address.IsRange()) {
    text += '-';
    text += std::to_string(address.LastWord());
  }
  return text;
}

std::string CheckWordsFit(const Address& address, int words) {
  if (words <= 1) return {};
  const std::string size = std::to_string(words);
  if (address.IsBit()) return "a bit holds no value of " + size + " words";
  if (address.IsRange()) {
    if (address.count % words == 0) return {};
    return "a range of " + std::to_string(address.count) + " words holds no whole number of values of " + size +
           " words";
  }
  // A two-word value at word 254 needs word 255, past kMaxWordAddress, and is refused; at word 253
  // it fits.
  const int last = address.word + words - 1;
  if (last <= kMaxWordAddress) return {};
  return "a value of " + size + " words at word " + std::to_string(address.word) + " needs word " +
         std::to_string(last) + ": word 0 to " + std::to_string(kMaxWordAddress);
}

std::vector<Address> SplitIntoBlockReads(const Address& address, int maxWords) {
  std::vector<Address> reads;
  if (address.IsBit()) {
    reads.push_back(address);
    return reads;
  }
  // Reads step by maxWords, the last taking what remains: DB1.DW0-254 with maxWords 100 gives
  // reads of 100, 100 and 55 words at 0, 100 and 200.
  for (int word = address.word; word <= address.LastWord(); word += maxWords) {
    reads.push_back(Address{address.db, word, -1, std::min(maxWords, address.LastWord() - word + 1)});
  }
  return reads;
}

}  // namespace oxak7::s5data
