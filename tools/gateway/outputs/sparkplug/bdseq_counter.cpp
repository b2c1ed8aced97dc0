/*
 * Hands out the bdSeq for each new session from a one-line decimal counter file and leaves the
 * following value behind. The value is read first, then value + 1 goes to a sibling ".new" file,
 * is synced to disk and renamed over the counter, so a reader sees either the old number or the
 * new one. For example, a file holding "41" gives 41 and then holds "42".
 */
#include "bdseq_counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace oxak7::gateway::sparkplug {

std::string BdSeqFileIn(const std::string& stateDir) { return stateDir + "/sparkplug-bdseq"; }

bool TakeNextBdSeq(const std::string& file, std::uint64_t& value, std::string& error) {
  value = 0;
  {
    // A file that cannot be opened leaves `value` at 0, so a missing counter starts the first
    // session at 0.
    std::ifstream in(file);
    if (in) {
      std::string text;
      std::getline(in, text);
      char* end = nullptr;
      errno = 0;
      const unsigned long long read = std::strtoull(text.c_str(), &end, 10);
      // An empty first line or trailing characters such as "7x" refuse rather than silently
      // restarting at 0.
      if (text.empty() || *end != '\0' || errno != 0) {
        error = "the bdSeq file '" + file + "' holds no number";
        return false;
      }
      value = read;
    }
  }
  const std::string temporary = file + ".new";
  const std::string next = std::to_string(value + 1) + "\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write '" + temporary + "': " + std::strerror(errno);
    return false;
  }
  const bool written = ::write(fd, next.data(), next.size()) == static_cast<ssize_t>(next.size()) && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno; after a failed rename the rename's own errno is
  // reported instead.
  const int writeErrno = errno;
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    error = "cannot write '" + file + "': " + std::strerror(written ? errno : writeErrno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace oxak7::gateway::sparkplug
