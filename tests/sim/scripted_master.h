// A master for the simulator's tests, written with plain POSIX calls on the
// simulator's slave device: it sends bytes and reads replies with a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

class ScriptedMaster {
 public:
  explicit ScriptedMaster(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios settings{};
    tcgetattr(fd_, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd_, TCSANOW, &settings);
  }
  // Takes over an open descriptor, e.g. the master side of a pseudo-terminal.
  explicit ScriptedMaster(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  ~ScriptedMaster() { close(fd_); }
  ScriptedMaster(const ScriptedMaster&) = delete;
  ScriptedMaster& operator=(const ScriptedMaster&) = delete;

  void Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the simulator failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` bytes have arrived or `timeoutMs` has passed since the call.
  Bytes Receive(std::size_t count, int timeoutMs = 300) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buffer[1024];
      const std::size_t want = std::min(count - got.size(), sizeof buffer);
      const ssize_t n = read(fd_, buffer, want);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  Bytes Exchange(const Bytes& out, std::size_t replyLength, int timeoutMs = 300) {
    Send(out);
    return Receive(replyLength, timeoutMs);
  }

  // Whatever arrives within `ms` (for checking that nothing more came).
  Bytes Drain(int ms) { return Receive(1 << 16, ms); }

 private:
  int fd_;
};

// The line form of a payload or data part: every 0x10 travels doubled.
inline Bytes Doubled(const Bytes& data) {
  Bytes line;
  for (auto byte : data) {
    line.push_back(byte);
    if (byte == 0x10) line.push_back(0x10);
  }
  return line;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace simtest
