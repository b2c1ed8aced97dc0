// Words as numbers, for programs that compute with them, and a gate's scale.
#include <cmath>

#include "bcd_values.h"
#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace oxak7::s5data {
namespace {

using Value = Result<double>;
using Words = Result<std::vector<std::uint16_t>>;

struct WholeRange {
  double min;
  double max;
  std::string_view rule;
};

// KT and KG have no whole-number range; ValueToWords handles both before this is asked.
WholeRange RangeOf(Format format) {
  switch (format) {
    case Format::Default: return {-32768, 65535, "default takes whole numbers 0 to 65535 or -32768 to -1"};
    case Format::KF: return {-32768, 32767, "KF takes whole numbers -32768 to 32767"};
    case Format::KZ: return {0, kMaxBcdCount, "KZ takes whole numbers 0 to 999"};
    case Format::KH: return {0, 65535, "KH takes whole numbers 0 to 65535"};
    case Format::KM: return {0, 65535, "KM takes whole numbers 0 to 65535"};
    case Format::KY: return {0, 65535, "KY takes whole numbers 0 to 65535 (high byte x 256 + low byte)"};
    case Format::KC: return {0, 65535, "KC takes whole numbers 0 to 65535 (first character x 256 + second)"};
    case Format::KT:
    case Format::KG: break;
  }
  return {0, 0, ""};
}

bool IsWholeFormat(Format format) { return format != Format::KT && format != Format::KG; }

}  // namespace

Result<double> WordsToValue(Format format, std::span<const std::uint16_t> words) {
  if (words.size() < static_cast<std::size_t>(WordCount(format))) {
    return Value::Refused(TooFewWords(format, words.size()));
  }
  const std::uint16_t word = words[0];
  switch (format) {
    // KF reads the word as signed, so 0xFFFF gives -1; Default, KH, KM, KY and KC fall through to
    // the unsigned word 0 to 65535.
    case Format::KF: return Value::Done(static_cast<std::int16_t>(word));
    case Format::KT: {
      const Result<TimerValue> timer = DecodeTimer(word);
      if (!timer.ok()) return Value::Refused(timer.error);
      // 0x2123 holds count 123 with base 2 (1 s steps), giving 123 seconds; with base 0 it would
      // be 1.23 seconds.
      return Value::Done(TimerSeconds(timer.value));
    }
    case Format::KZ: {
      const Result<int> count = DecodeBcdCount(word, "KZ");
      if (!count.ok()) return Value::Refused(count.error);
      return Value::Done(count.value);
    }
    case Format::KG: return Value::Done(KgDecode(KgWords{word, words[1]}));
    case Format::Default:
    case Format::KH:
    case Format::KM:
    case Format::KY:
    case Format::KC: break;
  }
  return Value::Done(word);
}

Result<std::vector<std::uint16_t>> ValueToWords(Format format, double value) {
  if (format == Format::KG) {
    const Result<KgWords> encoded = KgEncode(value);
    if (!encoded.ok()) return Words::Refused(encoded.error);
    return Words::Done({encoded.value[0], encoded.value[1]});
  }
  if (format == Format::KT) {
    const Result<TimerValue> timer = TimerFromSeconds(value);
    if (!timer.ok()) return Words::Refused(timer.error);
    return Words::Done({EncodeTimer(timer.value)});
  }
  const WholeRange range = RangeOf(format);
  // The negated test refuses NaN as well as values out of range, and the trunc test refuses
  // fractions such as 12.5.
  if (!(value >= range.min && value <= range.max) || value != std::trunc(value)) {
    return Words::Refused(std::string(range.rule));
  }
  const auto number = static_cast<std::int32_t>(value);
  if (format == Format::KZ) return Words::Done({EncodeCounter(number)});
  // Default accepts -32768 to -1 and stores their low 16 bits: -1 becomes 0xFFFF.
  return Words::Done({static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) & 0xFFFF)});
}

double ApplyScale(const Scale& scale, double raw) { return raw * scale.factor + scale.offset; }

Result<double> RemoveScale(const Scale& scale, double value) {
  if (scale.factor == 0) return Value::Refused("a scale factor of 0 cannot be undone");
  // The inverse of ApplyScale: raw = (value - offset) / factor.
  const double raw = (value - scale.offset) / scale.factor;
  // A huge value over a tiny factor can overflow to infinity, which no format can store.
  if (!std::isfinite(raw)) return Value::Refused("the value is not a finite number once unscaled");
  return Value::Done(raw);
}

Result<double> WordsToScaledValue(Format format, const Scale& scale, std::span<const std::uint16_t> words) {
  Result<double> raw = WordsToValue(format, words);
  if (raw.ok()) raw.value = ApplyScale(scale, raw.value);
  return raw;
}

Result<std::vector<std::uint16_t>> ScaledValueToWords(Format format, const Scale& scale, double value) {
  const Result<double> raw = RemoveScale(scale, value);
  if (!raw.ok()) return Words::Refused(raw.error);
  // Rounding absorbs the error of undoing the scale: with factor 0.1, value 12.3 unscales to about
  // 122.99999 and becomes 123 instead of being refused as a fraction.
  return ValueToWords(format, IsWholeFormat(format) ? std::round(raw.value) : raw.value);
}

}  // namespace oxak7::s5data
