// Loads OXAK7.DLL with LoadLibraryA, as a Windows host does; OxaMain is
// looked up by name.
#include <windows.h>

#include "oxak7/hostkit/driver_library.h"

namespace oxak7::hostkit {
namespace {

// FARPROC stands for any export; the cast through void* says which one.
OxaMainFunction AsOxaMain(FARPROC symbol) { return reinterpret_cast<OxaMainFunction>(reinterpret_cast<void*>(symbol)); }

}  // namespace

bool DriverLibrary::Load(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const OxaMainFunction symbol = AsOxaMain(GetProcAddress(module, "OxaMain"));
  if (symbol == nullptr) {
    error = path + " has no OxaMain";
    FreeLibrary(module);
    return false;
  }
  Unload();
  handle_ = module;
  oxaMain_ = symbol;
  path_ = path;
  AskForInfo();
  return true;
}

void DriverLibrary::Unload() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
  oxaMain_ = nullptr;
  path_.clear();
  info_ = DriverInfo{};
}

OxaMainFunction DriverLibrary::ByOrdinal(unsigned ordinal) const {
  if (handle_ == nullptr) return nullptr;
  return AsOxaMain(GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace oxak7::hostkit
