/*
 * Turns a host port name into a device path by trying, in turn, NUL, a name with a slash, COMn and
 * finally a name under /dev/. Each branch goes through Fits, so a path cut short by the buffer
 * size yields false.
 */
#include "posix_port_names.h"

#include <strings.h>
#include <cstdio>
#include <cstring>

namespace oxak7::posix {
namespace {

// The n of "COMn" with n >= 1 written without leading zeros, else 0.
unsigned long ComPortNumber(const char* name) {
    // "com10" gives 10 and so /dev/ttyS9. "COM01" (leading zero) and "COM10000" (above 9999) give
    // 0 and fall through to the /dev/ lookup.
    if (strncasecmp(name, "COM", 3) != 0) return 0;
    const char* digits = name + 3;
    if (*digits < '1' || *digits > '9') return 0;
    unsigned long number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        number = number * 10 + static_cast<unsigned long>(*p - '0');
        if (number > 9999) return 0;
    }
    return number;
}

// snprintf reports the full length without the terminator, so a length equal to size or more means
// the path was cut; a negative length means it failed.
bool Fits(int written, std::size_t size) { return written > 0 && static_cast<std::size_t>(written) < size; }

}  // namespace

bool ResolvePortName(const char* name, char* path, std::size_t size) {
    if (name == nullptr || *name == '\0') return false;
    if (strcasecmp(name, "NUL") == 0) return Fits(std::snprintf(path, size, "/dev/null"), size);
    if (std::strchr(name, '/') != nullptr) return Fits(std::snprintf(path, size, "%s", name), size);
    if (const unsigned long number = ComPortNumber(name); number != 0)
        return Fits(std::snprintf(path, size, "/dev/ttyS%lu", number - 1), size);
    return Fits(std::snprintf(path, size, "/dev/%s", name), size);
}

}  // namespace oxak7::posix
