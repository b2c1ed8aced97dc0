// Text in code page 437, the character set of the driver's banner.
#pragma once

#include <string>

namespace oxak7::cli {

// Each byte 0x80..0xFF as its Unicode character in UTF-8; bytes below 0x80
// are the same in both.
std::string Cp437ToUtf8(const std::string& text);

// Plain ASCII for a console that shows neither: box lines as '=', '-' and
// '|', corners and joints as '+', any other byte above 0x7F as '?'.
std::string Cp437ToAscii(const std::string& text);

enum class BannerCharset { Utf8, Ascii, Cp437 };

// The banner as a person sees it on a console: the leading backspace (which
// does nothing at the start of a line) dropped, a final line feed added;
// in UTF-8, in plain ASCII, or the code page 437 bytes unchanged.
std::string BannerForConsole(const char* banner, BannerCharset charset);

}  // namespace oxak7::cli
