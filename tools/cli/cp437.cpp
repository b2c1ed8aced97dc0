/*
 * Converts text in code page 437, such as the driver's banner, into UTF-8 or plain ASCII through a
 * table of the code points of its upper 128 bytes. Bytes below 0x80 pass through unchanged in both
 * conversions. BannerForConsole tidies the banner's ends and picks the conversion.
 */
#include "cp437.h"

#include <cstdint>

namespace oxak7::cli {
namespace {

// Unicode code points of code page 437's upper half, 0x80 to 0xFF.
constexpr char16_t kUpperHalf[128] = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 0x80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 0x90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // 0xA0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // 0xB0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // 0xC0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // 0xD0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // 0xE0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // 0xF0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// Writes one, two or three UTF-8 bytes; a char16_t never needs four, and the table holds no
// surrogates. U+00C7 becomes 0xC3 0x87, and U+2500 becomes 0xE2 0x94 0x80.
void AppendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  // Three bytes per input byte is the most any byte can take, so the string never grows inside the
  // loop.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // byte - 0x80 indexes the table: 0x80 gives index 0 and 0xFF index 127.
      AppendUtf8(out, kUpperHalf[byte - 0x80]);
    }
  }
  return out;
}

std::string Cp437ToAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const char16_t code = kUpperHalf[byte - 0x80];
    // Box drawing: the horizontal lines, the vertical lines, the rest corners
    // and joints.
    if (code == u'\u2500' || code == u'\u2550') {
      out.push_back(code == u'\u2550' ? '=' : '-');
    } else if (code == u'\u2502' || code == u'\u2551') {
      out.push_back('|');
    } else if (code >= 0x2500 && code <= 0x257F) {
      out.push_back('+');
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string BannerForConsole(const char* banner, BannerCharset charset) {
  // A null banner counts as empty and comes out as a single line feed.
  std::string text = banner == nullptr ? "" : banner;
  if (!text.empty() && text.front() == '\b') text.erase(0, 1);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  switch (charset) {
    case BannerCharset::Utf8: return Cp437ToUtf8(text);
    case BannerCharset::Ascii: return Cp437ToAscii(text);
    // Cp437 returns the bytes unchanged apart from the tidying above.
    case BannerCharset::Cp437: break;
  }
  return text;
}

}  // namespace oxak7::cli
