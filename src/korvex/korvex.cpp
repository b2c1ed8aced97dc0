// libkorvex.so: the Linux counterpart of the host run-time library that
// exports err(). A host that exports its own err() takes precedence; every
// other host gets each line with its level on standard error.
#include <cstdarg>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int err(int level, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "[%d] %s\n", level, line);
    return 0;
}
