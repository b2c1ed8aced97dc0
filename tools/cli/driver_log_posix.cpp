// The program exports err() itself (it is linked with -rdynamic), so the
// driver's lines come here rather than to libkorvex.so. They are kept until
// the session takes them after each driver call.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace oxak7::cli {
namespace {

std::mutex g_linesMutex;
std::vector<DriverLine> g_lines;

}  // namespace

void StartDriverLog() {}

std::vector<DriverLine> TakeDriverLines() {
  std::lock_guard lock(g_linesMutex);
  std::vector<DriverLine> lines;
  lines.swap(g_lines);
  return lines;
}

void StopDriverLog() {}

}  // namespace oxak7::cli

extern "C" __attribute__((visibility("default"))) int err(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(oxak7::cli::g_linesMutex);
  oxak7::cli::g_lines.push_back({level, text});
  return 0;
}
