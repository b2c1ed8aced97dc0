// Where the program looks for OXAK7.DLL: Windows looks in the program's
// folder first. The host kit loads it.
#include <string>

#include "platform.h"

namespace oxak7::cli {

bool LoadDriverLibrary(const std::string& explicitPath, hostkit::DriverLibrary& library, std::string& error) {
  const std::string path = explicitPath.empty() ? "OXAK7.DLL" : explicitPath;
  if (library.Load(path, error)) return true;
  error += " (use --library PATH)";
  return false;
}

}  // namespace oxak7::cli
