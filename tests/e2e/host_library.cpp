/*
 * Loads the driver library into the test process with dlopen, finds OxaMain by name and calls it,
 * once per request. The exported err() formats each log line and appends it, under a mutex, to one
 * process-wide vector. The other helpers take a copy of that vector to read, count or dump it, or
 * clear it between test phases.
 */
#include "host_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace {

// Guards g_log: err() can be called from any driver thread.
std::mutex g_logMutex;
std::vector<e2e::LogLine> g_log;

using OxaMainFunction = std::int32_t (*)(OxaRequest*);

OxaMainFunction LoadOxaMain() {
  // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here rather than in
  // the middle of a request.
  void* library = dlopen(OXAK7_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  void* symbol = dlsym(library, "OxaMain");
  if (symbol == nullptr) throw std::runtime_error("OxaMain is not exported");
  return reinterpret_cast<OxaMainFunction>(symbol);
}

}  // namespace

// The host's log function; the executable exports it, so the driver's
// reference to err binds here rather than to libkorvex.so.
extern "C" __attribute__((visibility("default"))) int err(int level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates lines longer than 1023 characters and always terminates the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard lock(g_logMutex);
  g_log.push_back({level, line});
  return 0;
}

namespace e2e {

std::int32_t CallOxaMain(OxaRequest& request) {
  // The static local is initialized once, even under concurrent first calls. If LoadOxaMain
  // throws, the next call tries again.
  static const OxaMainFunction oxaMain = LoadOxaMain();
  return oxaMain(&request);
}

std::vector<LogLine> LogLines() {
  std::lock_guard lock(g_logMutex);
  // Returns a copy, so callers iterate without holding the lock while err() keeps appending.
  return g_log;
}

void ClearLog() {
  std::lock_guard lock(g_logMutex);
  g_log.clear();
}

int CountLines(const std::string& text, int level) {
  int count = 0;
  for (const auto& line : LogLines()) {
    if (line.text == text && (level < 0 || line.level == level)) ++count;
  }
  return count;
}

int CountLinesContaining(const std::string& fragment) {
  int count = 0;
  for (const auto& line : LogLines()) {
    if (line.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

std::string LogDump() {
  std::string dump;
  for (const auto& line : LogLines()) dump += "[" + std::to_string(line.level) + "] " + line.text + "\n";
  return dump;
}

}  // namespace e2e
