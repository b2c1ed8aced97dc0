// Where the program looks for liboxak7.so; the host kit loads it.
#include <unistd.h>

#include <climits>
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

}  // namespace

bool LoadDriverLibrary(const std::string& explicitPath, hostkit::DriverLibrary& library, std::string& error) {
  if (!explicitPath.empty()) {
    // A bare name would make dlopen search; a path given is meant as a path.
    const std::string path = explicitPath.find('/') == std::string::npos ? "./" + explicitPath : explicitPath;
    return library.Load(path, error);
  }
  std::string reasons;
  for (const auto& candidate : Candidates()) {
    if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) != 0) continue;
    std::string reason;
    if (library.Load(candidate, reason)) return true;
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  error = "cannot load " + std::string(kLibraryName) + ": " + reasons + " (use --library PATH)";
  return false;
}

}  // namespace oxak7::cli
