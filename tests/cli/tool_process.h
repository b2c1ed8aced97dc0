// Runs the built oxak7 as a child process and captures what it writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct ToolResult {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

class ToolProcess {
 public:
  // Starts the tool with `args`; the environment is ours plus `environment`
  // ("NAME=value"). With `terminalOut`, its stdout is a pseudo-terminal,
  // `columns` wide when not 0.
  explicit ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                       bool terminalOut = false, unsigned short columns = 0);
  // Another program of the build (the simulator), with `args`.
  ToolProcess(const std::string& program, const std::vector<std::string>& args);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Reads until stdout holds `text` at or after offset `from`; false after
  // `timeoutMs`.
  bool WaitForOut(const std::string& text, int timeoutMs, std::size_t from = 0);
  // The same for stderr.
  bool WaitForErr(const std::string& text, int timeoutMs, std::size_t from = 0);
  const std::string& Out() const { return result_.out; }
  const std::string& Err() const { return result_.err; }
  void Signal(int signal);
  // Reads to the end of both streams and reaps the child; kills it after `timeoutMs`.
  ToolResult Finish(int timeoutMs);

 private:
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, bool terminalOut, unsigned short columns = 0);
  bool ReadSome(int timeoutMs);
  bool WaitFor(const std::string& sink, const std::string& text, int timeoutMs, std::size_t from);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  ToolResult result_;
};

// Runs the tool to its end.
ToolResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   int timeoutMs = 30000);

}  // namespace clitest
