#include "log.h"

#include <cstdio>
#include <mutex>

namespace oxak7::gateway {

void Log(Priority priority, const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // One write per line, so lines of several threads never mix.
  const std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">" + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace oxak7::gateway
