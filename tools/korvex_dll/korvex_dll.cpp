// KORVEX.DLL: err() writes each line with its level, "[8] OXAK7> ...".
// The lines go to standard error, or are appended to the file that the
// environment variable KORVEX_LOG names, so that a test host can read them
// back. The variable is read through the process environment block on every
// call, so a host may set it with SetEnvironmentVariableA after start-up.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr char kLogFileVariable[] = "KORVEX_LOG";

}  // namespace

extern "C" int err(int level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);

  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA(kLogFileVariable, path, sizeof path);
  if (length > 0 && length < sizeof path) {
    // Opened and closed per line: the reader sees every line at once,
    // also when the host stops in the middle of a call.
    if (std::FILE* file = std::fopen(path, "ab")) {
      std::fprintf(file, "[%d] %s\n", level, line);
      std::fclose(file);
      return 0;
    }
  }
  std::fprintf(stderr, "[%d] %s\n", level, line);
  std::fflush(stderr);
  return 0;
}
