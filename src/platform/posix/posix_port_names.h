// Port names on Linux. The host's name field holds at most 11 characters,
// too short for most device paths, so names are resolved:
//   "NUL"  -> /dev/null  (any case, like the Windows device name)
//   a name containing '/' is a path as given ("./plc0", "/dev/pts/3")
//   "COMn" -> /dev/ttyS(n-1) for n >= 1 (any case, like Windows)
//   anything else is looked up under /dev/ ("ttyUSB0" -> /dev/ttyUSB0)
#pragma once

#include <cstddef>

namespace oxak7::posix {

// Writes the path for name into path; false when it does not fit or the
// name is empty.
bool ResolvePortName(const char* name, char* path, std::size_t size);

}  // namespace oxak7::posix
