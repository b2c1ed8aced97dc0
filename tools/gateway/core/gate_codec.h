// A gate's value as the gateway reads it and as clients ask to write it: the
// S5 data formats of the shared library, plus bits, scale and limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "s5data/address.h"
#include "s5data/format.h"

namespace oxak7::gateway {

// A gate's kind of value: one bit, or the words of an S5 data format.
struct GateFormat {
  bool bit = false;
  s5data::Format format = s5data::Format::KF;  // not used for a bit
  s5data::Scale scale;                         // not used for a bit nor for KC

  int Words() const { return bit ? 1 : s5data::WordCount(format); }
  // KC is two characters: its value is a text, every other value a number.
  bool TextValue() const { return !bit && format == s5data::Format::KC; }
  bool Scaled() const { return !bit && !TextValue() && scale != s5data::Scale{}; }
  // A whole number as published: a bit, or KF, KH, KM, KY, KZ unscaled.
  bool IntegerValue() const;
  std::string Name() const;
};

struct GateValue {
  bool isText = false;
  double number = 0.0;
  std::string text;
  bool operator==(const GateValue&) const = default;
};

// The value of the words read for a gate. False with `error` when the words
// do not hold a value of the format (a KT or KZ word with a digit that is
// not BCD).
bool Decode(const GateFormat& format, int bit, const std::vector<std::uint16_t>& words, GateValue& value,
            std::string& error);

// What a client asks to write, in the one grammar every output shares.
struct WriteValue {
  enum class Kind {
    kNumber,   // the value as published (scaled)
    kS5Text,   // the format's own notation, e.g. "1A2B" for KH, "250.1" for KT (not scaled)
    kBoolean,  // a bit gate only
    kText,     // the characters of a KC gate
  };
  Kind kind = Kind::kNumber;
  double number = 0.0;
  bool boolean = false;
  std::string text;
};

// The word to write for a bit gate (0 or 1), or the words of a value. The
// limits are checked on the value the words hold, so what rounding makes
// of a request is what is checked.
bool Encode(const GateFormat& format, const WriteValue& request, std::optional<double> min, std::optional<double> max,
            std::vector<std::uint16_t>& words, std::string& error);

// The raw words as one unsigned number (a double word high word first).
std::uint32_t RawOf(const std::vector<std::uint16_t>& words);
// The words of a raw number of `count` words.
std::vector<std::uint16_t> WordsOf(std::uint32_t raw, int count);

}  // namespace oxak7::gateway
