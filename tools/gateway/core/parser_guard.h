// The configuration's text as the TOML parser may safely see it. The
// parser of Debian's toml++ 3.3 reaches a point it declares unreachable
// (undefined behaviour) when it tests some characters beyond ASCII for
// white space (upstream issues 190 and 295): a line that begins with "°",
// a value followed by "é". Before parsing, each such character is replaced
// by one of the private use area that the parser handles as it should
// (refused outside texts and comments, kept in them), and what the loader
// reads back is restored. Lines and columns stay as they were.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"

namespace oxak7::gateway {

struct GuardedText {
  std::string text;
  std::optional<ConfigError> error;  // a character of the private use area the guard takes for itself
};
GuardedText GuardForParser(std::string_view text);
// Texts, keys and messages of the parser with the original characters again.
std::string RestoreFromParser(std::string_view text);

}  // namespace oxak7::gateway
