/*
 * Sends each err() line to a fixed table of kKept lines of 256 bytes; Total() keeps counting after
 * the table fills, and Clear() empties only the table.
 */
#include "host_err.h"

#include <cstdarg>
#include <cstdio>

namespace hostlog {
namespace {
char lines[kKept][256];
std::size_t kept = 0;
std::size_t total = 0;
}  // namespace

void Clear() { kept = 0; }
std::size_t Count() { return kept; }
const char* Line(std::size_t index) { return lines[index]; }
std::size_t Total() { return total; }

void Append(const char* format, va_list args) {
    ++total;
    // Full table: the line is counted but not kept.
    if (kept == kKept) return;
    std::vsnprintf(lines[kept], sizeof lines[kept], format, args);
    ++kept;
}

}  // namespace hostlog

extern "C" int err(int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    hostlog::Append(format, args);
    va_end(args);
    return 0;
}
