// A station's optional initialization file. Its one key, IFG, sets the
// inter-frame gap in milliseconds; ColdStart reads it once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxak7/oxak7.h"
#include "text_file.h"

namespace oxak7 {

inline constexpr char kInitFileBaseName[] = "OXAK7";
// Room for the longest name: "OXAK7", the ten digits of the largest 32-bit
// station number, ".INT" and the NUL.
inline constexpr std::size_t kInitFileNameSize = 20;

// Tries "<base><station, two digits at least>.INT", then "<base><station>.INT",
// then "<base>.INT" in the current directory and stops at the first that
// opens. name then holds the name opened, or the last one tried. Returns
// whether one opened.
bool OpenInitFile(const char* baseName, char (&name)[kInitFileNameSize], std::uint32_t station, TextFile& file);

// Reads the initialization file of the request's station into the
// workspace's IFG, logging every value and every illegal line. A missing file
// is silent and leaves IFG as it is.
void ReadInitFile(const OxaRequest* request);

}  // namespace oxak7
