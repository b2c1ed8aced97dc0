// A fresh temporary folder made the process's current folder (where the
// driver looks for a station's initialization file) for the object's life,
// then left and removed with all it holds, also when a test fails or an
// exception passes. The current folder belongs to the whole process: one
// working folder at a time.
#pragma once

#include <filesystem>
#include <string>

namespace oxak7::hostkit {

class WorkingFolder {
 public:
  // Throws std::filesystem::filesystem_error when the folder cannot be made
  // or entered (nothing is left behind then).
  explicit WorkingFolder(const std::string& prefix = "oxak7");
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes `contents` to a file of the folder, e.g. "OXAK701.INT".
  void WriteFile(const std::string& name, const std::string& contents) const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace oxak7::hostkit
