/*
 * POSIX versions of the console helpers: whether stdout is a terminal, takes ANSI escapes and
 * shows UTF-8, its width in columns, and the local timestamps printed with values. Nothing here
 * keeps state, and the locale is changed only for the length of one query.
 */
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"

namespace oxak7::cli {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdoutIsUtf8() {
  // The user's locale tells how the terminal (or the reader of a pipe)
  // shows text; only LC_CTYPE is taken over.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  // Only the codeset spellings UTF-8 and utf8 count as UTF-8.
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  // LC_CTYPE is set back to the C locale, not to whatever it was before the call.
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

bool EnableAnsiOnStdout() { return true; }

std::string LocalTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same time point as the seconds, so 14:03:07 and 42 ms print as
  // 14:03:07.042.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

std::string IsoTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +0100
  char text[48];
  // %z gives an offset such as +0100; its first three characters and its last two are joined with
  // a colon, giving +01:00.
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), zone, zone + 3);
  return text;
}

unsigned TerminalColumns() {
  winsize size{};
  // 0 means the width is unknown, as when stdout is not a terminal.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool StdoutTakesEscapes() {
  const char* term = std::getenv("TERM");
  return StdoutIsTerminal() && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// 1.5 stop bits is not offered, since termios sets only one or two.
std::vector<std::string> StopBitsOffered() { return {"1", "2"}; }

}  // namespace oxak7::cli
