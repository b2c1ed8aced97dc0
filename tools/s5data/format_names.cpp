/*
 * Keeps one table of the formats, each with its name and a one-line summary, and answers lookups
 * by a linear search over it. Names compare without regard to case, so user input such as "kh"
 * finds KH. A second array lists the formats for callers that walk them in order. WordCount and
 * TooFewWords tell how many words a format spans and word the refusal when fewer are given.
 */
#include <array>
#include <cctype>

#include "s5data/format.h"

namespace oxak7::s5data {
namespace {

struct FormatInfo {
  Format format;
  std::string_view name;
  std::string_view summary;
};

// The summaries pad each name to the same width so a printed list lines up in columns.
constexpr std::array<FormatInfo, 9> kFormats = {{
    {Format::Default, "default",
     "default  decimal and hex, \"4660 0x1234\"; takes 0 to 65535, -32768 to -1, 0x0 to 0xFFFF"},
    {Format::KH, "KH", "KH       hex, \"1234\"; takes 0000 to FFFF"},
    {Format::KF, "KF", "KF       signed 16-bit decimal, \"-1234\"; takes -32768 to 32767"},
    {Format::KM, "KM", "KM       16 bits in two bytes, \"00010010 00110100\""},
    {Format::KY, "KY", "KY       two bytes as decimals high,low, \"18,52\"; each 0 to 255"},
    {Format::KC, "KC", "KC       two characters, \"AB\"; other bytes as \\xNN"},
    {Format::KT, "KT",
     "KT       timer value count.base, \"123.2\"; count 0 to 999, base 0 to 3 (0.01 s, 0.1 s, 1 s, 10 s)"},
    {Format::KZ, "KZ", "KZ       counter value, BCD, \"999\"; takes 0 to 999"},
    {Format::KG, "KG", "KG       S5 floating point over two words, \"-1.5\""},
}};

constexpr std::array<Format, 9> kAllFormats = {Format::Default, Format::KH, Format::KF, Format::KM, Format::KY,
                                               Format::KC,      Format::KT, Format::KZ, Format::KG};

const FormatInfo& Info(Format format) {
  for (const auto& info : kFormats) {
    if (info.format == format) return info;
  }
  // A format missing from the table falls back to the first entry, so its name reads "default".
  return kFormats.front();
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::span<const Format> AllFormats() { return kAllFormats; }

std::string_view FormatName(Format format) { return Info(format).name; }

std::optional<Format> FormatFromName(std::string_view name) {
  for (const auto& info : kFormats) {
    if (SameIgnoringCase(info.name, name)) return info.format;
  }
  return std::nullopt;
}

std::string_view FormatSummary(Format format) { return Info(format).summary; }

std::string FormatNameList() {
  std::string list;
  for (const auto& info : kFormats) {
    if (!list.empty()) list += ", ";
    // Table order gives "default, KH, KF, KM, KY, KC, KT, KZ, KG".
    list += info.name;
  }
  return list;
}

int WordCount(Format format) { return format == Format::KG ? 2 : 1; }

std::string TooFewWords(Format format, std::size_t given) {
  const int count = WordCount(format);
  // KG with one word gives "KG spans 2 words, 1 given".
  return std::string(FormatName(format)) + " spans " + std::to_string(count) + (count == 1 ? " word, " : " words, ") +
         std::to_string(given) + " given";
}

}  // namespace oxak7::s5data
