// Text in code page 437, the character set of the driver's banner.
#pragma once

#include <string>

namespace oxak7::cli {

// Each byte 0x80..0xFF as its Unicode character in UTF-8; bytes below 0x80
// are the same in both.
std::string Cp437ToUtf8(const std::string& text);

// The banner as a person sees it on a console: the leading backspace (which
// does nothing at the start of a line) dropped, a final line feed added;
// in UTF-8 when `utf8`, else the code page 437 bytes unchanged.
std::string BannerForConsole(const char* banner, bool utf8);

}  // namespace oxak7::cli
