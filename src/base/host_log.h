// The host's log function. Every diagnostic of the driver is one call of
// err(level, format, ...); the host's run-time library exports it
// (KORVEX.DLL on Windows, libkorvex.so on Linux). Its result is ignored.
#pragma once

#if defined(__GNUC__)
#define OXA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define OXA_PRINTF_FORMAT(f, a)
#endif

extern "C" int err(int level, const char* format, ...) OXA_PRINTF_FORMAT(2, 3);

namespace oxak7 {

// Trace lines, warnings and the details of failed exchanges.
inline constexpr int kLogTrace = 8;
// The failures an operator must see: port not opened or reopened, illegal
// initialization-file line.
inline constexpr int kLogAlarm = 32;

}  // namespace oxak7
