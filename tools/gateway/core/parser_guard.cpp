#include "parser_guard.h"

#include <array>

namespace oxak7::gateway {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};
// The characters the parser cannot test (its white space U+00A0, U+3000
// and U+FEFF lie between them and are tested correctly).
constexpr std::array<Range, 4> kUnsafe = {{{0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}}};
constexpr char32_t kStandIns = 0xE000;  // private use area: U+E000 onwards

constexpr char32_t StandInsEnd() {
  char32_t end = kStandIns;
  for (const Range& range : kUnsafe) end += range.last - range.first + 1;
  return end;
}

// One UTF-8 sequence at `at`: its code point and length; a byte that does
// not begin a well-formed sequence is left to the parser (length 0).
std::size_t Decode(std::string_view text, std::size_t at, char32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF; a two-byte sequence is always
  // shortest because its lead byte starts at 0xC2.
  const bool shortest = (length == 3 && c >= 0x800) || (length == 4 && c >= 0x10000) || length == 2;
  if (!shortest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return length;
}

void Encode(char32_t c, std::string& out) {
  // Two or three bytes suffice because every mapped value lies between U+00A1 and U+FEFE.
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

template <typename Map>
std::string Translate(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = Decode(text, at, c);
    const char32_t mapped = length != 0 ? map(c) : c;
    if (length != 0 && mapped != c) {
      Encode(mapped, out);
    } else {
      out.append(text.substr(at, length != 0 ? length : 1));
    }
    at += length != 0 ? length : 1;
  }
  return out;
}

}  // namespace

GuardedText GuardForParser(std::string_view text) {
  GuardedText guarded;
  int line = 1, column = 1;
  for (std::size_t at = 0; at < text.size() && !guarded.error;) {
    char32_t c = 0;
    const std::size_t length = Decode(text, at, c);
    // The column advances once per decoded character or stray byte, so the error points at a
    // character, not at a byte offset.
    if (length != 0 && c >= kStandIns && c < StandInsEnd()) {
      guarded.error = ConfigError{line, column, "a character of the private use area (U+E000 to U+EBCA) is not taken"};
    }
    if (text[at] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    at += length != 0 ? length : 1;
  }
  if (guarded.error) return guarded;
  guarded.text = Translate(text, [](char32_t c) -> char32_t {
    char32_t standIn = kStandIns;
    for (const Range& range : kUnsafe) {
      if (c >= range.first && c <= range.last) return standIn + (c - range.first);
      standIn += range.last - range.first + 1;
    }
    return c;
  });
  return guarded;
}

std::string RestoreFromParser(std::string_view text) {
  return Translate(text, [](char32_t c) -> char32_t {
    if (c < kStandIns || c >= StandInsEnd()) return c;
    char32_t offset = c - kStandIns;
    for (const Range& range : kUnsafe) {
      if (offset <= range.last - range.first) return range.first + offset;
      offset -= range.last - range.first + 1;
    }
    return c;
  });
}

}  // namespace oxak7::gateway
