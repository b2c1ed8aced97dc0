// Where a program of ours finds the driver library when it is not told:
// beside the program, then in folders given relative to the program's own
// (the installed library folder, the build tree), then wherever the loader
// looks (LD_LIBRARY_PATH, the program's RUNPATH).
#pragma once

#include <string>
#include <vector>

#include "oxak7/hostkit/driver_library.h"

namespace oxak7::hostkit {

// Loads `explicitPath` when it is not empty (a bare name is taken as a file
// in the current folder, not searched for); otherwise the first candidate
// that loads. On failure `error` gives every candidate's reason.
bool LoadDriverNearProgram(const std::string& explicitPath, const std::vector<std::string>& relativeFolders,
                           DriverLibrary& library, std::string& error);

}  // namespace oxak7::hostkit
