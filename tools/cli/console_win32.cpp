#include <windows.h>

#include <cstdio>
#include <io.h>
#include <string>

#include "platform.h"

namespace oxak7::cli {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool StdoutIsUtf8() { return StdoutIsTerminal() && GetConsoleOutputCP() == CP_UTF8; }

bool EnableAnsiOnStdout() {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string LocalTimeOfDay() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
                now.wMilliseconds);
  return text;
}

}  // namespace oxak7::cli
