/*
 * Stands in for err(): each call formats its message and appends it, with its level, to one list
 * that Lines() reads and Clear() empties.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

namespace testlog {
namespace {
std::vector<Line>& Store() {
    static std::vector<Line> lines;
    return lines;
}
}  // namespace

void Clear() { Store().clear(); }
const std::vector<Line>& Lines() { return Store(); }

}  // namespace testlog

extern "C" int err(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    // Text past 2047 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    testlog::Store().push_back(testlog::Line{level, text});
    return 0;
}
