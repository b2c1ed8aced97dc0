// A station's optional initialization file. Its one key, IFG, sets the
// inter-frame gap in milliseconds; ColdStart reads it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "oxak7/oxak7.h"

namespace oxak7 {

inline constexpr char kInitFileBaseName[] = "OXAK7";
// Room for the longest name: "OXAK7", the ten digits of the largest 32-bit
// station number, ".INT" and the NUL.
inline constexpr std::size_t kInitFileNameSize = 20;

// Tries "<base><station, two digits at least>.INT", then "<base><station>.INT",
// then "<base>.INT" in the current directory with `open` (true when the file
// opened) and stops at the first that opens. name then holds the name opened,
// or the last one tried. Returns whether one opened.
template <typename Open>
bool TryInitFileNames(const char* baseName, char (&name)[kInitFileNameSize], std::uint32_t station, Open open) {
    std::snprintf(name, sizeof name, "%s%02u.INT", baseName, static_cast<unsigned>(station));
    if (open(static_cast<const char*>(name))) return true;
    std::snprintf(name, sizeof name, "%s%01u.INT", baseName, static_cast<unsigned>(station));
    if (open(static_cast<const char*>(name))) return true;
    std::snprintf(name, sizeof name, "%s.INT", baseName);
    return open(static_cast<const char*>(name));
}

// The same order of names with the C library's streams, for tools and tests
// that want a FILE; the driver itself reads through TextFile, which needs no
// heap. Returns the file opened, or null.
inline std::FILE* OpenInitFile(const char* baseName, char (&name)[kInitFileNameSize], std::uint32_t station) {
    std::FILE* file = nullptr;
    TryInitFileNames(baseName, name, station, [&file](const char* candidate) {
        file = std::fopen(candidate, "r");
        return file != nullptr;
    });
    return file;
}

// Reads the initialization file of the request's station into the
// workspace's IFG, logging every value and every illegal line. A missing file
// is silent and leaves IFG as it is.
void ReadInitFile(const OxaRequest* request);

}  // namespace oxak7
