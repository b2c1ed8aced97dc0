// The driver's log lines (its calls of err), kept per station.
//
// On POSIX the program exports err() itself (link with -rdynamic; the kit's
// target asks for it), so the driver's lines come here rather than to
// libkorvex.so. A line is kept by the capture that the calling thread has
// in scope (CaptureScope; a Station sets one around each call), so stations
// on threads of their own each see only their own lines; lines from a thread
// without a scope go to UnattributedLog(). Keeping a line allocates nothing:
// a capture holds a fixed number of lines of fixed size and counts the rest.
//
// On Windows the driver's err() is KORVEX.DLL's, which appends the lines to
// the file that KORVEX_LOG names. The kit points KORVEX_LOG at a file of its
// own unless the environment names one already, and a scope takes the new
// lines of that file when it ends. Only one scope can be open at a time
// there: the others wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxak7::hostkit {

struct LogLine {
  int level = 0;
  std::string text;
};

// "[8] OXAK7> ..."
std::string FormatLine(const LogLine& line);

class LogCapture {
 public:
  static constexpr std::size_t kLineSize = 1024;  // longer lines are cut
  static constexpr std::size_t kDefaultCapacity = 512;

  explicit LogCapture(std::size_t capacity = kDefaultCapacity);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Keeps one line; allocates nothing. Lines past the capacity are counted
  // in Total() only.
  void Append(int level, const char* text) noexcept;
  void Clear();

  std::size_t Count() const;  // lines kept since Clear(), at most Capacity()
  std::size_t Total() const;  // lines appended since the capture was made
  std::size_t Capacity() const { return capacity_; }

  // The lines kept since Clear(), oldest first.
  std::vector<LogLine> Lines() const;
  // Lines() and Clear() in one step.
  std::vector<LogLine> Take();
  // Lines equal to `text`; with `level` >= 0 only lines of that level count.
  int CountLines(const std::string& text, int level = -1) const;
  // Lines that contain `fragment`.
  int CountContaining(const std::string& fragment) const;
  // Every kept line as "[level] text\n".
  std::string Dump() const;

 private:
  struct Slot {
    int level;
    char text[kLineSize];
  };

  struct Lock;  // a mutex of the platform's threads
  class Guard;

  std::unique_ptr<Lock> lock_;
  std::size_t capacity_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
};

// Routes the lines of the calling thread to `capture` while it lives; scopes
// nest, the inner one wins.
class CaptureScope {
 public:
  explicit CaptureScope(LogCapture& capture);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  LogCapture* previous_;
};

// The lines of calls made without a scope (on POSIX, from any thread).
LogCapture& UnattributedLog();

}  // namespace oxak7::hostkit
