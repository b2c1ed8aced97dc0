// Claiming and releasing the simulator's link.
#include "link_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace oxak7::sim {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// The process number that the holder wrote into the lock file, or "".
std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  return holder;
}

// Opens and locks the lock file. A file that its holder removed between our
// open and our lock is no lock any more: open the new one.
UniqueFd LockBeside(const std::string& link) {
  const std::string path = LinkClaim::LockPathOf(link);
  for (int tries = 0; tries < 100; ++tries) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.Valid()) Fail("cannot make the lock file '" + path + "'", errno);
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) Fail("cannot lock '" + path + "'", error);
      const std::string holder = HolderOf(fd.Get());
      throw std::runtime_error("the link '" + link + "' belongs to a running simulator" +
                               (holder.empty() ? std::string() : " (process " + holder + ")") +
                               "; stop it first or choose another link");
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd.Get(), &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd.Get(), 0) != 0 || pwrite(fd.Get(), pid.data(), pid.size(), 0) < 0) {
        // the number is only for the message of a later refusal
      }
      return fd;
    }
  }
  throw std::runtime_error("cannot lock '" + path + "': it keeps changing");
}

}  // namespace

LinkClaim::LinkClaim(std::string link, const std::string& target) {
  UniqueFd lock = LockBeside(link);
  const std::string lockPath = LockPathOf(link);
  struct stat existing {};
  if (lstat(link.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) {
      unlink(lockPath.c_str());
      throw std::runtime_error("'" + link + "' exists and is not a symbolic link");
    }
    unlink(link.c_str());  // left behind by a simulator that has ended
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    const int error = errno;
    unlink(lockPath.c_str());
    Fail("cannot make the link '" + link + "'", error);
  }
  link_ = std::move(link);
  target_ = target;
  lock_ = std::move(lock);
}

LinkClaim::LinkClaim(LinkClaim&& other) noexcept
    : link_(std::move(other.link_)), target_(std::move(other.target_)), lock_(std::move(other.lock_)) {
  other.link_.clear();
}

LinkClaim& LinkClaim::operator=(LinkClaim&& other) noexcept {
  if (this != &other) {
    Release();
    link_ = std::move(other.link_);
    target_ = std::move(other.target_);
    lock_ = std::move(other.lock_);
    other.link_.clear();
  }
  return *this;
}

void LinkClaim::Release() {
  if (link_.empty()) return;
  char pointsTo[256] = {};
  const ssize_t n = readlink(link_.c_str(), pointsTo, sizeof pointsTo - 1);
  if (n > 0 && target_ == std::string(pointsTo, static_cast<std::size_t>(n))) unlink(link_.c_str());
  // Removed while still locked, so a simulator that opened the file before
  // sees that it has gone and opens the new one.
  unlink(LockPathOf(link_).c_str());
  lock_.Reset();
  link_.clear();
}

}  // namespace oxak7::sim
