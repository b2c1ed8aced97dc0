// The host's err(): the program exports it, so the driver's lines come here.
// Each goes to the capture that the calling thread has in scope.
#include <cstdarg>
#include <cstdio>

#include "oxak7/hostkit/log_capture.h"

namespace oxak7::hostkit {
namespace {

// Made before main, so that no line ever has to construct it.
LogCapture g_unattributed(4 * LogCapture::kDefaultCapacity);
thread_local LogCapture* t_capture = nullptr;

}  // namespace

LogCapture& UnattributedLog() { return g_unattributed; }

CaptureScope::CaptureScope(LogCapture& capture) : previous_(t_capture) { t_capture = &capture; }

CaptureScope::~CaptureScope() { t_capture = previous_; }

}  // namespace oxak7::hostkit

extern "C" __attribute__((visibility("default"))) int err(int level, const char* format, ...) {
  char text[oxak7::hostkit::LogCapture::kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  using oxak7::hostkit::t_capture;
  (t_capture != nullptr ? *t_capture : oxak7::hostkit::UnattributedLog()).Append(level, text);
  return 0;
}
