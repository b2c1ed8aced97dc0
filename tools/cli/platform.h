// What differs between Linux and Windows, each declared once here and
// defined in a *_posix.cpp or *_win32.cpp file that the build picks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxak7/hostkit/driver_library.h"
#include "oxak7/oxak7.h"

namespace oxak7::cli {

// --- the driver library, found where the program expects it -----------------
// `explicitPath` empty: the library beside the program or in the library
// directory. False with `error` set when nothing could be loaded.
bool LoadDriverLibrary(const std::string& explicitPath, hostkit::DriverLibrary& library, std::string& error);

// --- the console ------------------------------------------------------------
bool StdoutIsTerminal();
// True when text written to stdout is shown as UTF-8.
bool StdoutIsUtf8();
// Makes ANSI cursor movement work on stdout; false when it cannot.
bool EnableAnsiOnStdout();
// Local wall-clock time of day, "HH:MM:SS.mmm".
std::string LocalTimeOfDay();
// Local date and time in ISO 8601 with the offset from UTC,
// "2026-12-12T18:30:00.123+01:00".
std::string IsoTimeNow();
// Columns of the terminal that stdout writes to; 0 when unknown.
unsigned TerminalColumns();
// Whether stdout is a terminal that takes cursor movement (TERM is not "dumb").
bool StdoutTakesEscapes();

// The stop bits the port layer can set: 1 and 2 on POSIX (termios has no
// 1.5), 1, 1.5 and 2 on Windows.
std::vector<std::string> StopBitsOffered();

// --- Ctrl-C and SIGTERM -------------------------------------------------------
// From now on Ctrl-C (and SIGTERM) only asks the program to stop; the
// driver's calls are never interrupted.
void InstallStopRequest();
bool StopRequested();
// Waits up to `ms` milliseconds; true as soon as a stop was asked for.
bool WaitForStop(unsigned ms);
void RemoveStopRequest();

// --- the built-in simulator -------------------------------------------------
struct BuiltInLineOptions {
  bool trace = false;  // the simulator's frame trace on stderr
  std::string imageFile;
  std::vector<std::string> faultRules;
  std::uint64_t seed = 1;
};
enum class BuiltInLineResult { kStarted, kBadOption, kNotBuiltIn, kFailed };
// Starts the PLC simulator in this process and gives the port name a
// station uses to reach it.
BuiltInLineResult StartBuiltInLine(const BuiltInLineOptions& options, std::string& portName, std::string& message);
void StopBuiltInLine();

}  // namespace oxak7::cli
