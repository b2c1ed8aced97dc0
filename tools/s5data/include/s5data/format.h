// S5 data formats: how the words of a gate are shown as text and as numbers,
// and how a user's text or a number becomes words again.
//
//   default  the word as unsigned decimal and hex: "4660 0x1234";
//            takes 0 to 65535, -32768 to -1 (two's complement) or 0x0 to 0xFFFF
//   KH       hex, 4 digits: "1234"; takes 1 to 4 hex digits, "0x" allowed
//   KF       signed 16-bit decimal: "-1234"; takes -32768 to 32767
//   KM       16 bits, grouped in bytes: "00010010 00110100"; takes 16 binary
//            digits, with or without the blank between the bytes
//   KY       two bytes as decimals: "18,52" (high byte, low byte)
//   KC       two characters: "AB"; other bytes as \xNN, a backslash as \\ .
//   KT       timer value "123.2": count 0 to 999 (3 BCD digits, bits 0 to 11)
//            and time base 0 to 3 (bits 12 and 13; 0 = 0.01 s, 1 = 0.1 s,
//            2 = 1 s, 3 = 10 s); bits 14 and 15 are not part of the value
//   KZ       counter value "999": 3 BCD digits (bits 0 to 11); bits 12 to 15
//            are not part of the value
//   KG       S5 floating point over two words: the first word's high byte is
//            an 8-bit two's-complement exponent, then a 24-bit two's-complement
//            mantissa with the binary point after its sign bit;
//            value = mantissa / 2^23 x 2^exponent (1.0 is 0x0140 0x0000)
//
// As numbers (double): default, KH, KM, KY and KC give the word unsigned
// (0 to 65535), KF signed, KZ the count, KT the time in seconds, KG its value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "s5data/result.h"

namespace oxak7::s5data {

enum class Format { Default, KH, KF, KM, KY, KC, KT, KZ, KG };

// Every format, in the order help texts list them.
std::span<const Format> AllFormats();
// "default", "KH", ... ; names are matched in any case.
std::string_view FormatName(Format format);
std::optional<Format> FormatFromName(std::string_view name);
// One line for help texts, e.g. "KF   signed 16-bit decimal, -32768 to 32767".
std::string_view FormatSummary(Format format);
// "default, KH, KF, KM, KY, KC, KT, KZ, KG".
std::string FormatNameList();
// Words one value of the format spans: 2 for KG, 1 for the others.
int WordCount(Format format);
// "KG spans 2 words, 1 given": the refusal for too few words.
std::string TooFewWords(Format format, std::size_t given);

// Words to text. Refused only when fewer words than WordCount are given, or
// when a KT or KZ word holds a digit that is not BCD (the error names it).
Result<std::string> WordsToText(Format format, std::span<const std::uint16_t> words);
// A user's text to WordCount(format) words, with the format's range checked.
Result<std::vector<std::uint16_t>> TextToWords(Format format, std::string_view text);

// A number for people: rounded to `significantDigits` (1 to 17),
// trailing zeros dropped; without an exponent from 0.0001 to below 10^7
// ("20", "0.0001", "1234567"), with one outside ("1.234568e+07", "1e-05");
// "0" for 0 and -0, "nan", "inf", "-inf".
inline constexpr int kPositionalFromExponent = -4;
inline constexpr int kPositionalBelowExponent = 7;
std::string DecimalText(double value, int significantDigits);

// A KG value as every host shows it: DecimalText with the fewest digits, up
// to 7, that read back as the same KG value ("0.1" for FD66 6666, not
// "0.099999994"); a value that needs more is rounded to 7, except where
// rounding would leave the KG range (the largest value): there the 7 digits
// are cut. KG values show so in WordsToText.
inline constexpr int kKgShownDigits = 7;
std::string KgValueText(double value);

// Words to a number (see above). Refused as WordsToText.
Result<double> WordsToValue(Format format, std::span<const std::uint16_t> words);
// A number to WordCount(format) words. Integer formats take whole numbers in
// their range only; KT takes 0 to 9990 seconds and picks the finest time base
// that holds the time, rounded to that base's step; KG rounds to nearest.
Result<std::vector<std::uint16_t>> ValueToWords(Format format, double value);

// A gate's optional scale: value = raw x factor + offset.
struct Scale {
  double factor = 1.0;
  double offset = 0.0;
  friend bool operator==(const Scale&, const Scale&) = default;
};

double ApplyScale(const Scale& scale, double raw);
// raw = (value - offset) / factor; refused for a factor of 0 or a result that
// is not finite.
Result<double> RemoveScale(const Scale& scale, double value);
// Words to a scaled value, and back. Going back, the raw number is rounded to
// the nearest whole number for the integer formats before ValueToWords.
Result<double> WordsToScaledValue(Format format, const Scale& scale, std::span<const std::uint16_t> words);
Result<std::vector<std::uint16_t>> ScaledValueToWords(Format format, const Scale& scale, double value);

}  // namespace oxak7::s5data
