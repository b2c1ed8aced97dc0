/*
 * Windows versions of the console helpers, with the same meaning as on POSIX. Here ANSI escapes
 * must be switched on for the console before the table view can use them.
 */
#include <windows.h>

#include <io.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace oxak7::cli {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// Output to a pipe or a file never counts as UTF-8 here.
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
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

std::string IsoTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  // For UTC+1 in summer, a Bias of -60 plus a DaylightBias of -60 gives -120, printed as +02:00.
  long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);  // minutes west of UTC
  // A positive bias lies west of UTC, so its offset carries a minus sign.
  const char sign = bias > 0 ? '-' : '+';
  if (bias < 0) bias = -bias;
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld:%02ld", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, sign, bias / 60, bias % 60);
  return text;
}

unsigned TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // The width of the visible window, not of the screen buffer.
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool StdoutTakesEscapes() {
  const char* term = std::getenv("TERM");
  // EnableAnsiOnStdout comes last, so the console mode is changed only for a terminal that is not
  // dumb.
  return StdoutIsTerminal() && !(term != nullptr && std::strcmp(term, "dumb") == 0) && EnableAnsiOnStdout();
}

std::vector<std::string> StopBitsOffered() { return {"1", "1.5", "2"}; }

}  // namespace oxak7::cli
