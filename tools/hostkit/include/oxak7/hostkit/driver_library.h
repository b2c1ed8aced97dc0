// The driver library as a host loads it: dlopen (LoadLibraryA on Windows),
// OxaMain looked up by name, GetOxaInfo asked once. A program that links the
// driver in gives its OxaMain instead.
#pragma once

#include <cstdint>
#include <string>

#include "oxak7/oxak7.h"

namespace oxak7::hostkit {

using OxaMainFunction = std::int32_t(OXA_CALL*)(OxaRequest*);

class DriverLibrary {
 public:
  // Nothing loaded yet.
  DriverLibrary() = default;
  // A driver linked into the program (pass &OxaMain).
  explicit DriverLibrary(OxaMainFunction linked);
  // Unloads what Load loaded.
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;
  DriverLibrary(DriverLibrary&& other) noexcept;
  DriverLibrary& operator=(DriverLibrary&& other) noexcept;

  // Loads the library at `path` (a name without a folder lets the system's
  // loader search) and finds OxaMain, then asks GetOxaInfo. False with the
  // loader's reason in `error` when it cannot; what was loaded before stays.
  bool Load(const std::string& path, std::string& error);
  void Unload();

  bool Loaded() const { return oxaMain_ != nullptr; }
  // What was loaded, as given (or resolved to an absolute path on POSIX);
  // empty for a linked driver.
  const std::string& Path() const { return path_; }
  OxaMainFunction OxaMain() const { return oxaMain_; }
  // The export at an ordinal (Windows only; nullptr elsewhere or when absent).
  OxaMainFunction ByOrdinal(unsigned ordinal) const;
  // The loader's handle (HMODULE on Windows); nullptr for a linked driver.
  void* Handle() const { return handle_; }

  // OxaMain on `request` as it stands.
  std::int32_t Call(OxaRequest& request) const { return oxaMain_(&request); }
  // GetOxaInfo's answer when the library was loaded (or linked).
  const DriverInfo& Info() const { return info_; }
  // The workspace a station needs: what GetOxaInfo reported, never less
  // than the record this host knows.
  std::size_t WorkspaceSize() const;

 private:
  void AskForInfo();

  void* handle_ = nullptr;
  OxaMainFunction oxaMain_ = nullptr;
  std::string path_;
  DriverInfo info_{};
};

}  // namespace oxak7::hostkit
