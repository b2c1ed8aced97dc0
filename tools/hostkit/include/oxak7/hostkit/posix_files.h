// Two small helpers of the POSIX side of the host kit and of the programs
// that look at ports with it: a path with its links resolved, and a file
// descriptor closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace oxak7::hostkit {

// The path with every link resolved; the path itself where that fails.
inline std::string RealPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace oxak7::hostkit
