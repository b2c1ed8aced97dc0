// A host that exports its own err(): it, not libkorvex.so, receives the lines.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "load_driver.h"

namespace {
// The line count, level and text of the last line err received; vsnprintf cuts a longer line to
// 255 characters plus NUL.
int g_lines = 0;
int g_lastLevel = 0;
char g_lastLine[256];
}  // namespace

// Defined with C linkage under the name err so that the driver's calls can bind to this host's
// function.
extern "C" int err(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_lastLine, sizeof g_lastLine, format, args);
    va_end(args);
    g_lastLevel = level;
    ++g_lines;
    return 0;
}

// The library path is argv[1]; 2 means bad arguments or a failed load, 1 a wrong result.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const OxaMainFunction oxaMain = LoadOxaMain(argv[1]);
    if (oxaMain == nullptr) return 2;
    DriverInfo info{};
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
    if (oxaMain(&request) != 0) return 1;
    // One GetOxaInfo must yield exactly one line, at level 8, with exactly this text.
    if (g_lines != 1 || g_lastLevel != 8 || std::strcmp(g_lastLine, "OXAK7> GetOxaInfo() exited") != 0) {
        std::fprintf(stderr, "host's err got %d lines, last [%d] %s\n", g_lines, g_lastLevel, g_lastLine);
        return 1;
    }
    std::printf("host's own err received the line\n");
    return 0;
}
