// On Windows the driver's err() is KORVEX.DLL's: it appends "[level] text"
// lines to the file that KORVEX_LOG names. The kit names a file of its own
// there unless the environment already names one, and reads the new lines
// back when a scope ends. One scope at a time, so the lines of the file
// between its start and its end are the scope's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oxak7/hostkit/log_capture.h"

namespace oxak7::hostkit {
namespace {

class KorvexLog {
 public:
  KorvexLog() { InitializeCriticalSection(&section_); }
  ~KorvexLog() {
    if (ownFile_) {
      SetEnvironmentVariableA("KORVEX_LOG", nullptr);
      DeleteFileA(path_.c_str());
    }
    DeleteCriticalSection(&section_);
  }

  void Enter() {
    EnterCriticalSection(&section_);
    if (!started_) Start();
  }
  void Leave() { LeaveCriticalSection(&section_); }

  // The lines written since the last call, into `capture`.
  void TakeInto(LogCapture& capture) {
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return;
    std::fseek(file, offset_, SEEK_SET);
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Keep(line, capture);
      line.clear();
    }
    // A line still being written stays for the next take.
    offset_ = std::ftell(file) - static_cast<long>(line.size());
    std::fclose(file);
  }

 private:
  static long FileSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size < 0 ? 0 : size;
  }

  static void Keep(const std::string& line, LogCapture& capture) {
    int level = 0;
    std::string text = line;
    if (line.size() > 2 && line[0] == '[') {
      const auto close = line.find("] ");
      if (close != std::string::npos) {
        level = std::atoi(line.c_str() + 1);
        text = line.substr(close + 2);
      }
    }
    capture.Append(level, text.c_str());
  }

  void Start() {
    started_ = true;
    char existing[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("KORVEX_LOG", existing, sizeof existing);
    if (length > 0 && length < sizeof existing) {
      path_ = existing;
      offset_ = FileSize(path_);
      return;
    }
    char folder[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "oxa", 0, file) == 0) return;
    path_ = file;
    ownFile_ = true;
    offset_ = 0;
    SetEnvironmentVariableA("KORVEX_LOG", file);
  }

  CRITICAL_SECTION section_;
  bool started_ = false;
  bool ownFile_ = false;
  std::string path_;
  long offset_ = 0;
};

KorvexLog g_korvexLog;
LogCapture g_unattributed(4 * LogCapture::kDefaultCapacity);
// The capture of the open scope; the critical section makes it the only one.
LogCapture* g_capture = nullptr;

}  // namespace

LogCapture& UnattributedLog() { return g_unattributed; }

CaptureScope::CaptureScope(LogCapture& capture) {
  g_korvexLog.Enter();
  // Lines of calls made outside any scope are no one's.
  g_korvexLog.TakeInto(g_capture != nullptr ? *g_capture : g_unattributed);
  previous_ = g_capture;
  g_capture = &capture;
}

CaptureScope::~CaptureScope() {
  g_korvexLog.TakeInto(*g_capture);
  g_capture = previous_;
  g_korvexLog.Leave();
}

}  // namespace oxak7::hostkit
