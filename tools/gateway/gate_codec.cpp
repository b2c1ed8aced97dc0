/*
 * Converts between the words a gate occupies in the PLC and the value the gateway publishes or
 * receives. Decode reads a bit, a KC text or a scaled number out of the words through the s5data
 * library. Encode goes the other way for a write request: it checks that a bit is 0 or 1, that a
 * number is finite and within the gate's min and max, and then produces the words. RawOf packs the
 * words into one unsigned number for the snapshot.
 */
#include "gate_codec.h"

#include <cmath>
#include <sstream>

namespace oxak7::gateway {

std::string GateFormat::Name() const { return bit ? "bit" : std::string(s5data::FormatName(format)); }

bool Decode(const GateFormat& format, int bit, const std::vector<std::uint16_t>& words, GateValue& value,
            std::string& error) {
  value = GateValue{};
  // Fewer words than the format needs are refused before any word is indexed.
  if (static_cast<int>(words.size()) < format.Words()) {
    error = "too few words";
    return false;
  }
  if (format.bit) {
    // The bit is shifted down: word 0x0010 with bit 4 gives 1.0.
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

std::string NumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

bool Encode(const GateFormat& format, const WriteRequest& request, std::optional<double> min, std::optional<double> max,
            std::vector<std::uint16_t>& words, std::string& error) {
  if (format.bit) {
    // -1 marks no usable value. The text is read after the number, so it wins when both are set:
    // "true" gives 1, while "yes" stays -1 and is refused.
    double number = -1;
    if (request.number) number = *request.number;
    if (request.text)
      number = *request.text == "1" || *request.text == "true"    ? 1
               : *request.text == "0" || *request.text == "false" ? 0
                                                                  : -1;
    if (number != 0.0 && number != 1.0) {
      error = "a bit takes 0 or 1";
      return false;
    }
    words = {static_cast<std::uint16_t>(number)};
    return true;
  }
  if (request.number) {
    const double number = *request.number;
    if (!std::isfinite(number)) {
      error = "the value is not a finite number";
      return false;
    }
    // The limits apply to the published, scaled value before conversion, and a missing limit
    // bounds nothing: min 0, max absent and value -1 give "outside the gate's limits 0 to -".
    if ((min && number < *min) || (max && number > *max)) {
      error = "the value " + NumberText(number) + " lies outside the gate's limits " +
              (min ? NumberText(*min) : std::string("-")) + " to " + (max ? NumberText(*max) : std::string("-"));
      return false;
    }
    const auto result = s5data::ScaledValueToWords(format.format, format.scale, number);
    if (!result.ok()) {
      error = result.error;
      return false;
    }
    words = result.value;
    return true;
  }
  if (request.text) {
    const auto result = s5data::TextToWords(format.format, *request.text);
    if (!result.ok()) {
      error = result.error;
      return false;
    }
    if (min || max) {
      // The limits hold for the published value, whatever the notation.
      const auto number = s5data::WordsToScaledValue(format.format, format.scale, result.value);
      // When the words do not decode to a number, as with KC text, number.ok() is false and the
      // limits are not applied.
      if (number.ok() && ((min && number.value < *min) || (max && number.value > *max))) {
        error = "the value " + NumberText(number.value) + " lies outside the gate's limits";
        return false;
      }
    }
    words = result.value;
    return true;
  }
  // Reached when the request holds neither a number nor a text.
  error = "no value";
  return false;
}

std::uint32_t RawOf(const std::vector<std::uint16_t>& words) {
  std::uint32_t raw = 0;
  // High word first: {0x0001, 0x0002} gives 0x00010002.
  for (const auto word : words) raw = (raw << 16) | word;
  return raw;
}

}  // namespace oxak7::gateway
