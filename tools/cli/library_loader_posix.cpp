// Loads liboxak7.so with dlopen, as a Linux host does, and finds OxaMain.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"

namespace oxak7::cli {
namespace {

constexpr char kLibraryName[] = "liboxak7.so";

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string program(path, static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? std::string{} : program.substr(0, slash);
}

// Beside the program, in the installed library directory, in the build tree;
// last the loader's own search (LD_LIBRARY_PATH, the program's RUNPATH).
std::vector<std::string> Candidates() {
  std::vector<std::string> candidates;
  const std::string directory = ProgramDirectory();
  if (!directory.empty()) {
    candidates.push_back(directory + "/" + kLibraryName);
    candidates.push_back(directory + "/" + OXAK7_CLI_INSTALLED_LIBDIR + "/" + kLibraryName);
    candidates.push_back(directory + "/" + OXAK7_CLI_BUILD_LIBDIR + "/" + kLibraryName);
  }
  candidates.push_back(kLibraryName);
  return candidates;
}

bool LoadFrom(const std::string& path, DriverLibrary& library, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return false;
  }
  void* symbol = dlsym(handle, "OxaMain");
  if (symbol == nullptr) {
    error = path + " has no OxaMain";
    dlclose(handle);
    return false;
  }
  library.handle = handle;
  library.oxaMain = reinterpret_cast<OxaMainFunction>(symbol);
  char resolved[PATH_MAX];
  library.path = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  return true;
}

}  // namespace

bool LoadDriverLibrary(const std::string& explicitPath, DriverLibrary& library, std::string& error) {
  if (!explicitPath.empty()) {
    // A bare name would make dlopen search; a path given is meant as a path.
    const std::string path = explicitPath.find('/') == std::string::npos ? "./" + explicitPath : explicitPath;
    return LoadFrom(path, library, error);
  }
  std::string reasons;
  for (const auto& candidate : Candidates()) {
    if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) != 0) continue;
    std::string reason;
    if (LoadFrom(candidate, library, reason)) return true;
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  error = "cannot load " + std::string(kLibraryName) + ": " + reasons + " (use --library PATH)";
  return false;
}

void UnloadDriverLibrary(DriverLibrary& library) {
  if (library.handle != nullptr) dlclose(library.handle);
  library = DriverLibrary{};
}

}  // namespace oxak7::cli
