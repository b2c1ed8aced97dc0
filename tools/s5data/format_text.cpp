// Words shown as text in each format, and a user's text read back into words.
#include <cstdio>

#include "bcd_values.h"
#include "number_text.h"
#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace oxak7::s5data {
namespace {

using Text = Result<std::string>;
using Words = Result<std::vector<std::uint16_t>>;

// Each refusal repeats the rule of its format, so the user learns the accepted form from the
// message.
constexpr std::string_view kDefaultRule = "default takes 0 to 65535, -32768 to -1 or 0x0000 to 0xFFFF";
constexpr std::string_view kKhRule = "KH takes 1 to 4 hex digits, 0000 to FFFF";
constexpr std::string_view kKfRule = "KF takes -32768 to 32767";
constexpr std::string_view kKmRule = "KM takes 16 binary digits, 8 and 8 with or without a blank (00010010 00110100)";
constexpr std::string_view kKyRule = "KY takes two bytes 0 to 255 as high,low (18,52)";
constexpr std::string_view kKcRule = "KC takes two characters (\\xNN for any byte, \\\\ for a backslash)";
constexpr std::string_view kKtRule = "KT takes count.base: a count 0 to 999 and a time base 0 to 3 (123.2)";
constexpr std::string_view kKzRule = "KZ takes 0 to 999";
constexpr std::string_view kKgRule = "KG takes a decimal number (-1.5, 0.1, 2.5e-3)";

Words OneWord(std::uint32_t word) { return Words::Done({static_cast<std::uint16_t>(word)}); }
Words Refused(std::string_view rule) { return Words::Refused(std::string(rule)); }

std::string Printf(const char* format, unsigned a, unsigned b = 0) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// 0x1234 becomes "00010010 00110100": the blank after bit 8 splits high and low byte, the form
// KmWords reads back.
std::string Binary(std::uint16_t word) {
  std::string text;
  for (int bit = 15; bit >= 0; --bit) {
    text += ((word >> bit) & 1) != 0 ? '1' : '0';
    if (bit == 8) text += ' ';
  }
  return text;
}

// A backslash is doubled and non-printable bytes become \xNN, so KcWords can read every shown text
// back into the same byte.
void AppendCharacter(std::string& text, unsigned byte) {
  if (byte == '\\') {
    text += "\\\\";
  } else if (byte >= 0x20 && byte < 0x7F) {
    text += static_cast<char>(byte);
  } else {
    text += Printf("\\x%02X", byte);
  }
}

Words DefaultWords(std::string_view text) {
  // The default text itself, "4660 0x1234", reads back when both halves agree.
  if (const auto blank = text.find(' '); blank != std::string_view::npos) {
    Words decimal = DefaultWords(text.substr(0, blank));
    const Words hex = DefaultWords(text.substr(blank + 1));
    // The second half must start with 0x and the first must not be negative, so "4660 0x1234"
    // reads as 0x1234 while "-1 0xFFFF" is refused.
    const bool isHex = text.size() > blank + 2 && text[blank + 1] == '0' && (text[blank + 2] | 0x20) == 'x';
    if (decimal.ok() && hex.ok() && isHex && decimal.value == hex.value && text[0] != '-') return decimal;
    return Refused(kDefaultRule);
  }
  std::uint32_t word = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    if (!ParseUnsigned(text.substr(2), 16, 4, word)) return Refused(kDefaultRule);
    return OneWord(word);
  }
  std::int32_t number = 0;
  if (!ParseInteger(text, number) || number < -32768 || number > 65535) return Refused(kDefaultRule);
  // Negative numbers keep their two's-complement low 16 bits: -1 becomes 0xFFFF.
  return OneWord(static_cast<std::uint32_t>(number) & 0xFFFF);
}

Words KhWords(std::string_view text) {
  // A 0x prefix is optional, so "0x1234" and "1234" give the same word.
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') text.remove_prefix(2);
  std::uint32_t word = 0;
  if (!ParseUnsigned(text, 16, 4, word)) return Refused(kKhRule);
  return OneWord(word);
}

Words KfWords(std::string_view text) {
  std::int32_t number = 0;
  if (!ParseInteger(text, number) || number < -32768 || number > 32767) return Refused(kKfRule);
  return OneWord(static_cast<std::uint32_t>(number) & 0xFFFF);
}

Words KmWords(std::string_view text) {
  std::string digits(text);
  // The blank is dropped only at the position where Binary puts it, between the two 8-digit
  // halves.
  if (digits.size() == 17 && digits[8] == ' ') digits.erase(8, 1);
  std::uint32_t word = 0;
  if (digits.size() != 16 || !ParseUnsigned(digits, 2, 16, word)) return Refused(kKmRule);
  return OneWord(word);
}

Words KyWords(std::string_view text) {
  const auto comma = text.find(',');
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  if (comma == std::string_view::npos || !ParseUnsigned(text.substr(0, comma), 10, 3, high) ||
      !ParseUnsigned(text.substr(comma + 1), 10, 3, low) || high > 255 || low > 255) {
    return Refused(kKyRule);
  }
  // "18,52" gives 18 x 256 + 52 = 0x1234.
  return OneWord((high << 8) | low);
}

Words KcWords(std::string_view text) {
  std::vector<std::uint32_t> bytes;
  // The loop stops once a third byte is taken, so text longer than two characters is refused
  // without reading all of it.
  while (!text.empty() && bytes.size() <= 2) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first != '\\') {
      // Typed as is: only what WordsToText shows as is.
      if (first < 0x20 || first >= 0x7F) return Refused(kKcRule);
      bytes.push_back(first);
      text.remove_prefix(1);
    } else if (text.size() >= 2 && text[1] == '\\') {
      bytes.push_back('\\');
      text.remove_prefix(2);
    } else {
      std::uint32_t byte = 0;
      if (text.size() < 4 || (text[1] | 0x20) != 'x' || !ParseUnsigned(text.substr(2, 2), 16, 2, byte)) {
        return Refused(kKcRule);
      }
      bytes.push_back(byte);
      text.remove_prefix(4);
    }
  }
  if (bytes.size() != 2 || !text.empty()) return Refused(kKcRule);
  return OneWord((bytes[0] << 8) | bytes[1]);
}

Words KtWords(std::string_view text) {
  const auto dot = text.find('.');
  std::uint32_t count = 0;
  std::uint32_t base = 0;
  if (dot == std::string_view::npos || !ParseUnsigned(text.substr(0, dot), 10, 3, count) ||
      !ParseUnsigned(text.substr(dot + 1), 10, 1, base) || base > kMaxTimeBase) {
    return Refused(kKtRule);
  }
  // "123.2" encodes as 0x2123: the base in bits 12 and 13, the count as three BCD digits.
  return OneWord(EncodeTimer(TimerValue{static_cast<int>(count), static_cast<int>(base)}));
}

Words KzWords(std::string_view text) {
  std::uint32_t count = 0;
  if (!ParseUnsigned(text, 10, 3, count)) return Refused(kKzRule);
  return OneWord(EncodeCounter(static_cast<int>(count)));
}

Words KgWordsFromText(std::string_view text) {
  double value = 0;
  if (!ParseDouble(text, value)) return Refused(kKgRule);
  const Result<KgWords> encoded = KgEncode(value);
  // KgEncode's own refusal is passed on, so the user learns why that value cannot be held.
  if (!encoded.ok()) return Words::Refused(encoded.error);
  return Words::Done({encoded.value[0], encoded.value[1]});
}

}  // namespace

Result<std::string> WordsToText(Format format, std::span<const std::uint16_t> words) {
  // Checking the count first keeps words[1] in the KG case inside the span.
  if (words.size() < static_cast<std::size_t>(WordCount(format))) {
    return Text::Refused(TooFewWords(format, words.size()));
  }
  const std::uint16_t word = words[0];
  switch (format) {
    case Format::Default: return Text::Done(Printf("%u 0x%04X", word, word));
    case Format::KH: return Text::Done(Printf("%04X", word));
    // The cast to int16_t shows words from 0x8000 up as negative: 0xFFFF gives "-1".
    case Format::KF: return Text::Done(std::to_string(static_cast<std::int16_t>(word)));
    case Format::KM: return Text::Done(Binary(word));
    case Format::KY: return Text::Done(Printf("%u,%u", word >> 8, word & 0xFFu));
    case Format::KC: {
      std::string text;
      AppendCharacter(text, word >> 8);
      AppendCharacter(text, word & 0xFFu);
      return Text::Done(text);
    }
    case Format::KT: {
      const Result<TimerValue> timer = DecodeTimer(word);
      if (!timer.ok()) return Text::Refused(timer.error);
      // The count is zero-padded to three digits, so 0x2005 shows as "005.2", which KtWords reads
      // back to the same word.
      return Text::Done(
          Printf("%03u.%u", static_cast<unsigned>(timer.value.count), static_cast<unsigned>(timer.value.base)));
    }
    case Format::KZ: {
      const Result<int> count = DecodeBcdCount(word, "KZ");
      if (!count.ok()) return Text::Refused(count.error);
      return Text::Done(Printf("%03u", static_cast<unsigned>(count.value)));
    }
    case Format::KG: return Text::Done(KgValueText(KgDecode(KgWords{word, words[1]})));
  }
  return Text::Refused("unknown format");
}

Result<std::vector<std::uint16_t>> TextToWords(Format format, std::string_view text) {
  switch (format) {
    case Format::Default: return DefaultWords(text);
    case Format::KH: return KhWords(text);
    case Format::KF: return KfWords(text);
    case Format::KM: return KmWords(text);
    case Format::KY: return KyWords(text);
    case Format::KC: return KcWords(text);
    case Format::KT: return KtWords(text);
    case Format::KZ: return KzWords(text);
    case Format::KG: return KgWordsFromText(text);
  }
  return Words::Refused("unknown format");
}

}  // namespace oxak7::s5data
