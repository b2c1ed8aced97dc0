// The capture's lock: a std::mutex where the threads are POSIX threads, a
// critical section under MinGW's Windows threads (which have no std::mutex).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

#include "oxak7/hostkit/log_capture.h"

namespace oxak7::hostkit {

#if defined(_WIN32)
struct LogCapture::Lock {
  Lock() { InitializeCriticalSection(&section); }
  ~Lock() { DeleteCriticalSection(&section); }
  CRITICAL_SECTION section;
};

class LogCapture::Guard {
 public:
  explicit Guard(Lock& lock) : lock_(lock) { EnterCriticalSection(&lock_.section); }
  ~Guard() { LeaveCriticalSection(&lock_.section); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Lock& lock_;
};
#else
struct LogCapture::Lock {
  std::mutex mutex;
};

class LogCapture::Guard {
 public:
  explicit Guard(Lock& lock) : guard_(lock.mutex) {}

 private:
  std::lock_guard<std::mutex> guard_;
};
#endif

}  // namespace oxak7::hostkit
