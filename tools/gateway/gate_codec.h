// A gate's value as the gateway publishes it and as clients send it: the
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

// What a client asks to write: a number (scaled like the published value),
// or a text in the format's own notation (not scaled), e.g. "AB" for KC,
// "12.2" for KT, "1A2B" for KH.
struct WriteRequest {
  std::optional<double> number;
  std::optional<std::string> text;
};

// The word to write for a bit gate (0 or 1), or the words of a value, with
// the format's range and the gate's limits checked.
bool Encode(const GateFormat& format, const WriteRequest& request, std::optional<double> min, std::optional<double> max,
            std::vector<std::uint16_t>& words, std::string& error);

// The raw words as one unsigned number (a double word high word first).
std::uint32_t RawOf(const std::vector<std::uint16_t>& words);

}  // namespace oxak7::gateway
