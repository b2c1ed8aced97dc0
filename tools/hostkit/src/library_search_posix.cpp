/*
 * Finds and loads liboxak7.so for a Linux host. An explicit path is loaded as given. Otherwise the
 * candidates are tried in order: the program's own folder, then each relative folder under it,
 * then the bare name, which dlopen looks up on its usual search path. Candidates with a slash that
 * do not exist are skipped, and the reasons from every failed load are joined into one error.
 */
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "oxak7/hostkit/library_search.h"

namespace oxak7::hostkit {
namespace {

constexpr char kLibraryName[] = "liboxak7.so";

// Example: an executable at /opt/x/bin/host gives /opt/x/bin. The result is empty when readlink
// fails or the link has no slash.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  // One byte is held back, and the string is built from the returned length because readlink does
  // not terminate it.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? std::string{} : program.substr(0, slash);
}

}  // namespace

bool LoadDriverNearProgram(const std::string& explicitPath, const std::vector<std::string>& relativeFolders,
                           DriverLibrary& library, std::string& error) {
  if (!explicitPath.empty()) {
    // A bare name would make dlopen search; a path given is meant as a path.
    const std::string path = explicitPath.find('/') == std::string::npos ? "./" + explicitPath : explicitPath;
    return library.Load(path, error);
  }
  std::vector<std::string> candidates;
  const std::string directory = ProgramDirectory();
  // With no program folder, only the bare name is tried.
  if (!directory.empty()) {
    candidates.push_back(directory + "/" + kLibraryName);
    for (const auto& relative : relativeFolders) {
      std::string candidate = directory;
      // Example: the folder /opt/x/bin and the relative "../lib" give
      // /opt/x/bin/../lib/liboxak7.so.
      candidate.append("/").append(relative).append("/").append(kLibraryName);
      candidates.push_back(std::move(candidate));
    }
  }
  candidates.push_back(kLibraryName);
  std::string reasons;
  for (const auto& candidate : candidates) {
    // Only names with a slash are checked for existence. The bare name is left to dlopen's search.
    if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) != 0) continue;
    std::string reason;
    if (library.Load(candidate, reason)) return true;
    // Example: two failed loads give "reasonA; reasonB".
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  error = "cannot load " + std::string(kLibraryName) + ": " + reasons;
  return false;
}

}  // namespace oxak7::hostkit
