// The gateway's log: one line per event on stderr, each with the priority
// prefix that journald reads ("<6>" informational and so on).
#pragma once

#include <string>

namespace oxak7::gateway {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

void Log(Priority priority, const std::string& text);

}  // namespace oxak7::gateway
