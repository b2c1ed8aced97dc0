#include "log.h"

#include <cstdio>
#include <mutex>

namespace oxak7::gateway {

std::string EscapeForLog(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void Log(Priority priority, const std::string& text) {
  static std::mutex mutex;
  // One write per line, so lines of several threads never mix; a line feed
  // inside a text (from a request, a file) cannot start a line of its own.
  const std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">" + EscapeForLog(text) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace oxak7::gateway
