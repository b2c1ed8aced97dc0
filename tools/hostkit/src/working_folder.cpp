/*
 * Gives a test its own fresh temporary folder as the current folder, and removes it afterwards.
 * The constructor makes the folder, saves the previous current folder and enters the new one. The
 * destructor goes back to the saved folder, makes the contents writable and removes the folder.
 * WriteFile puts files into the folder.
 */
#include "oxak7/hostkit/working_folder.h"

#include <fstream>
#include <random>
#include <system_error>

namespace oxak7::hostkit {
namespace {

namespace fs = std::filesystem;

// A new folder "<prefix>-XXXXXX" in the system's temporary folder; only this
// call made it (create_directory fails when the name exists).
fs::path MakeFreshFolder(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // The range ends at sizeof - 2 so the terminator is never picked, giving 36 possible characters.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  const fs::path base = fs::temp_directory_path();
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    fs::path candidate = base / name;
    // create_directory returns false with no error when the name exists, and a new name is then
    // tried. A real error stops the attempts at once.
    if (fs::create_directory(candidate, error)) return candidate;
    if (error) break;
  }
  // After 100 names that all exist, the error reported is file_exists.
  throw fs::filesystem_error("cannot make a temporary folder", base / (prefix + "-XXXXXX"),
                             error ? error : std::make_error_code(std::errc::file_exists));
}

}  // namespace

WorkingFolder::WorkingFolder(const std::string& prefix) : previous_(fs::current_path()) {
  path_ = MakeFreshFolder(prefix);
  std::error_code error;
  fs::current_path(path_, error);
  // When the folder cannot be entered, it is removed before the throw, since no destructor will
  // run.
  if (error) {
    fs::remove_all(path_, error);
    throw fs::filesystem_error("cannot enter the temporary folder", path_, error);
  }
}

WorkingFolder::~WorkingFolder() {
  std::error_code ignored;
  // The previous folder is restored first, so the folder being removed is no longer the current
  // one.
  fs::current_path(previous_, ignored);
  // What a test left read-only inside must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Symlinks are skipped so that files outside the folder keep their permissions.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // A failed walk must not stop remove_all from trying.
  ignored.clear();
  fs::remove_all(path_, ignored);
}

void WorkingFolder::WriteFile(const std::string& name, const std::string& contents) const {
  // Binary mode writes the contents byte for byte, with no newline translation.
  std::ofstream file(path_ / name, std::ios::binary);
  file << contents;
  if (!file.flush()) {
    throw fs::filesystem_error("cannot write", path_ / name, std::make_error_code(std::errc::io_error));
  }
}

}  // namespace oxak7::hostkit
