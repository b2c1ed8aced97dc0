// Loads OXAK7.DLL with LoadLibraryA, as a Windows host does, and finds
// OxaMain by name. Windows looks in the program's folder first.
#include <windows.h>

#include <string>

#include "platform.h"

namespace oxak7::cli {

bool LoadDriverLibrary(const std::string& explicitPath, DriverLibrary& library, std::string& error) {
  const std::string path = explicitPath.empty() ? "OXAK7.DLL" : explicitPath;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + "; use --library PATH)";
    return false;
  }
  FARPROC symbol = GetProcAddress(module, "OxaMain");
  if (symbol == nullptr) {
    error = path + " has no OxaMain";
    FreeLibrary(module);
    return false;
  }
  library.handle = module;
  library.oxaMain = reinterpret_cast<OxaMainFunction>(reinterpret_cast<void*>(symbol));
  library.path = path;
  return true;
}

void UnloadDriverLibrary(DriverLibrary& library) {
  if (library.handle != nullptr) FreeLibrary(static_cast<HMODULE>(library.handle));
  library = DriverLibrary{};
}

}  // namespace oxak7::cli
