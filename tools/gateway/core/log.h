// The gateway's log: one line per event on stderr, each with the priority
// prefix that journald reads ("<6>" informational and so on).
#pragma once

#include <string>

namespace oxak7::gateway {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// Writes one line. Control characters and backslashes in `text` are written
// as \xNN and \\, so no text from outside can forge a line.
void Log(Priority priority, const std::string& text);

std::string EscapeForLog(const std::string& text);

}  // namespace oxak7::gateway
