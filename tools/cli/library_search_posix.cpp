// Where oxak7 looks for liboxak7.so: the host kit's search, from the
// program's folder to the installed and the build tree's library folders.
#include <string>

#include "oxak7/hostkit/library_search.h"
#include "platform.h"

namespace oxak7::cli {

bool LoadDriverLibrary(const std::string& explicitPath, hostkit::DriverLibrary& library, std::string& error) {
  if (hostkit::LoadDriverNearProgram(explicitPath, {OXAK7_CLI_INSTALLED_LIBDIR, OXAK7_CLI_BUILD_LIBDIR}, library,
                                     error)) {
    return true;
  }
  if (explicitPath.empty()) error += " (use --library PATH)";
  return false;
}

}  // namespace oxak7::cli
