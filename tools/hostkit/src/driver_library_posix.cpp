// Loads liboxak7.so with dlopen, as a Linux host does.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "oxak7/hostkit/driver_library.h"

namespace oxak7::hostkit {

// The new library is opened and checked before Unload runs, so a failed Load leaves any library
// already loaded in place. RTLD_NOW resolves every symbol at load time, so a library with
// unresolved symbols fails here and not at its first call.
bool DriverLibrary::Load(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "cannot load " + path;
    return false;
  }
  void* symbol = dlsym(handle, "OxaMain");
  if (symbol == nullptr) {
    error = path + " has no OxaMain";
    dlclose(handle);
    return false;
  }
  Unload();
  handle_ = handle;
  oxaMain_ = reinterpret_cast<OxaMainFunction>(symbol);
  char resolved[PATH_MAX];
  // The path is stored resolved to an absolute path, or as given when realpath fails.
  path_ = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  AskForInfo();
  return true;
}

void DriverLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  oxaMain_ = nullptr;
  path_.clear();
  info_ = DriverInfo{};
}

// Shared objects have no export ordinals, so this always returns null.
OxaMainFunction DriverLibrary::ByOrdinal(unsigned) const { return nullptr; }

}  // namespace oxak7::hostkit
