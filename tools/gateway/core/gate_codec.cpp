/*
 * Turns the words read for a gate into a GateValue, and a client's WriteValue into the words to
 * write, checking the request against the gate's kind and limits. Decode and Encode both branch
 * three ways: a bit, a KC text, or a number taken through the shared S5 format and its scale.
 * RawOf and WordsOf convert between a gate's words and one unsigned number.
 */
#include "gate_codec.h"

#include <cmath>

#include "value_text.h"

namespace oxak7::gateway {

std::string GateFormat::Name() const { return bit ? "bit" : std::string(s5data::FormatName(format)); }

// A scaled format publishes fractions, so only the unscaled integer formats qualify.
bool GateFormat::IntegerValue() const {
  if (bit) return true;
  if (Scaled()) return false;
  using s5data::Format;
  return format == Format::KF || format == Format::KH || format == Format::KM || format == Format::KY ||
         format == Format::KZ;
}

bool Decode(const GateFormat& format, int bit, const std::vector<std::uint16_t>& words, GateValue& value,
            std::string& error) {
  // Reset first, so a failed decode leaves a default value rather than part of the last one.
  value = GateValue{};
  if (static_cast<int>(words.size()) < format.Words()) {
    error = "too few words";
    return false;
  }
  if (format.bit) {
    // Only bit `bit` of the first word counts: words[0] = 0x0004 with bit 2 gives 1.0.
    value.number = ((words[0] >> bit) & 1U) != 0 ? 1.0 : 0.0;
    return true;
  }
  if (format.TextValue()) {
    const auto text = s5data::WordsToText(format.format, words);
    if (!text.ok()) {
      error = text.error;
      return false;
    }
    value.isText = true;
    value.text = text.value;
    return true;
  }
  const auto number = s5data::WordsToScaledValue(format.format, format.scale, words);
  if (!number.ok()) {
    error = number.error;
    return false;
  }
  value.number = number.value;
  return true;
}

namespace {

// An absent limit shows as "-", so a gate with a min and no max reads "<min> to -".
std::string LimitsText(std::optional<double> min, std::optional<double> max) {
  return (min ? NumberForPeople(*min) : std::string("-")) + " to " + (max ? NumberForPeople(*max) : std::string("-"));
}

bool EncodeBit(const WriteValue& request, std::optional<double> min, std::optional<double> max,
               std::vector<std::uint16_t>& words, std::string& error) {
  // Stays -1 unless the request is a boolean, a number of exactly 0 or 1, or the text "0" or "1";
  // every other request is refused.
  int bit = -1;
  if (request.kind == WriteValue::Kind::kBoolean) bit = request.boolean ? 1 : 0;
  if (request.kind == WriteValue::Kind::kNumber && (request.number == 0.0 || request.number == 1.0))
    bit = static_cast<int>(request.number);
  if (request.kind == WriteValue::Kind::kS5Text && (request.text == "0" || request.text == "1"))
    bit = request.text == "1" ? 1 : 0;
  if (bit < 0) {
    error = "a bit takes true or false (or 0 or 1)";
    return false;
  }
  if ((min && bit < *min) || (max && bit > *max)) {
    error = "the value " + std::to_string(bit) + " is outside the gate's limits " + LimitsText(min, max);
    return false;
  }
  words = {static_cast<std::uint16_t>(bit)};
  return true;
}

}  // namespace

bool Encode(const GateFormat& format, const WriteValue& request, std::optional<double> min, std::optional<double> max,
            std::vector<std::uint16_t>& words, std::string& error) {
  if (format.bit) return EncodeBit(request, min, max, words, error);
  if (request.kind == WriteValue::Kind::kBoolean) {
    error =
        "true and false are for bit gates; this gate takes " + std::string(format.TextValue() ? "a text" : "a number");
    return false;
  }
  s5data::Result<std::vector<std::uint16_t>> encoded;
  if (request.kind == WriteValue::Kind::kNumber) {
    if (format.TextValue()) {
      error = "a KC gate takes two characters, e.g. \"AB\"";
      return false;
    }
    if (!std::isfinite(request.number)) {
      error = "the value is not a finite number";
      return false;
    }
    // A number is the value as published, and a plain word is published
    // as 0 to 65535: the two's complement its notation also takes would
    // come back as another number than the one written.
    const auto raw = s5data::RemoveScale(format.scale, request.number);
    // std::round turns -0.4 into -0.0, which is not below zero, so only requests that round to -1
    // or less are refused.
    if (format.format == s5data::Format::Default && raw.ok() && std::round(raw.value) < 0) {
      error =
          "this gate's words are published as 0 to 65535; a negative word is written in the S5 notation, "
          "{\"s5\": \"-1\"}";
      return false;
    }
    encoded = s5data::ScaledValueToWords(format.format, format.scale, request.number);
  } else {
    if (request.kind == WriteValue::Kind::kText && !format.TextValue()) {
      error = "a text is for KC gates";
      return false;
    }
    // kS5Text reaches here for any format, written in that format's own notation; kText reaches
    // here only for KC.
    encoded = s5data::TextToWords(format.format, request.text);
  }
  if (!encoded.ok()) {
    error = encoded.error;
    return false;
  }
  // KC texts have no numeric value, so their limits are never checked.
  if ((min || max) && !format.TextValue()) {
    // What the words hold, after the format's rounding: that is what the
    // limits are about.
    const auto held = s5data::WordsToScaledValue(format.format, format.scale, encoded.value);
    if (!held.ok()) {
      error = held.error;
      return false;
    }
    if ((min && held.value < *min) || (max && held.value > *max)) {
      error = "the value would be written as " + NumberForPeople(held.value) + ", outside the gate's limits " +
              LimitsText(min, max);
      return false;
    }
  }
  words = encoded.value;
  return true;
}

std::uint32_t RawOf(const std::vector<std::uint16_t>& words) {
  std::uint32_t raw = 0;
  // High word first: {0x0001, 0x0002} gives 0x00010002; with more than two words, the earlier ones
  // shift out.
  for (const auto word : words) raw = (raw << 16) | word;
  return raw;
}

std::vector<std::uint16_t> WordsOf(std::uint32_t raw, int count) {
  // Any count other than 2 yields the low word alone: 0x00010002 with count 1 gives {0x0002}.
  if (count == 2) return {static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw)};
  return {static_cast<std::uint16_t>(raw)};
}

}  // namespace oxak7::gateway
