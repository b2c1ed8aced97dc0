// Runs the built oxak7 as a child process and captures what it writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct ToolResult {
  int exitCode = -1;   // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

class ToolProcess {
 public:
  // Starts the tool with `args`; the environment is ours plus `environment`
  // ("NAME=value"). With `terminalOut`, its stdout is a pseudo-terminal.
  explicit ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                       bool terminalOut = false);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Reads until stdout holds `text`; false after `timeoutMs`.
  bool WaitForOut(const std::string& text, int timeoutMs);
  void Signal(int signal);
  // Reads to the end of both streams and reaps the child; kills it after `timeoutMs`.
  ToolResult Finish(int timeoutMs);

 private:
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  ToolResult result_;
};

// Runs the tool to its end.
ToolResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   int timeoutMs = 30000);

}  // namespace clitest
