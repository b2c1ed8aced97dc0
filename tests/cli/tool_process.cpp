/*
 * Runs the command-line tool, or any other program, as a child process and collects its output for
 * the tests. Stdout goes to a pipe or a pseudo-terminal, and stderr always goes to a pipe. Start
 * builds the argument list from the launcher's words, the program and its arguments, and builds an
 * environment in which the given entries replace the parent's entries of the same name. WaitForOut
 * and WaitForErr read until a text appears, and Finish drains both streams, then reaps the child
 * into a ToolResult. ReadSome, shared by all of them, sets a descriptor to -1 at its end, and that
 * is how every loop knows to stop.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {
namespace {

// The pointers point into texts, so texts must outlive the result and must not be resized. The
// trailing null ends the array, as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                         bool terminalOut, unsigned short columns) {
  Start(OXAK7_CLI_PATH, args, environment, terminalOut, columns);
}

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args) {
  Start(program, args, {}, false);
}

void ToolProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment, bool terminalOut, unsigned short columns) {
  int outPipe[2];
  int errPipe[2];
  // openpty puts the master in outPipe[0] and the slave in outPipe[1], so the dup2 and close code
  // below serves a terminal and a pipe alike. A columns value of 0 passes no window size.
  if (terminalOut) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, columns != 0 ? &size : nullptr) != 0) {
      throw std::runtime_error("openpty");
    }
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  // In a cross build the programs run through the emulator that runs the tests.
  std::vector<std::string> argv;
  // The launcher is split on whitespace. An empty launcher adds no words, so argv[0] is the
  // program itself.
  std::istringstream launcher(OXAK7_CLI_LAUNCHER);
  for (std::string word; launcher >> word;) argv.push_back(word);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // Ours, with the names that `environment` gives replaced.
  std::vector<std::string> env(environment.begin(), environment.end());
  // The name keeps its '=' so that "PATH=/bin" is replaced by "PATH=/x" but not by "PATHX=1". An
  // entry without '=' gives npos+1, which wraps to 0, so the name is empty and matches whenever
  // environment is non-empty.
  const auto given = [&environment](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& mine : environment) {
      if (mine.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!given(*entry)) env.emplace_back(*entry);
  }
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with SIGINT and SIGTERM at their defaults and unblocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  // Ignored signals survive exec, so resetting SIGINT and SIGTERM to their defaults and clearing
  // the mask is what lets Signal reach the tool.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned =
      posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent drops its write ends, which leaves the child as the only writer, so end-of-file
  // arrives when it exits. The read ends are stored even when the spawn fails, so the destructor
  // closes them.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (spawned != 0) throw std::runtime_error("posix_spawn " + argv[0]);
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool ToolProcess::ReadSome(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // A timeout or a poll error reads nothing. A hung-up pipe reports readable, so the read below
  // returns 0.
  if (poll(fds, 2, timeoutMs) <= 0) return false;
  std::string* sinks[2] = {&result_.out, &result_.err};
  int* descriptors[2] = {&outFd_, &errFd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(*descriptors[i], buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of a pipe, or EIO once a pseudo-terminal's last writer is gone.
      close(*descriptors[i]);
      *descriptors[i] = -1;
    }
  }
  return true;
}

bool ToolProcess::WaitFor(const std::string& sink, const std::string& text, int timeoutMs, std::size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // With from set, text written before that offset is ignored, e.g. output from before a port
  // reopening.
  while (sink.find(text, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // With both streams closed the child can write nothing more, so waiting longer cannot help.
    if (left.count() <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
    ReadSome(static_cast<int>(left.count()));
  }
  return true;
}

bool ToolProcess::WaitForOut(const std::string& text, int timeoutMs, std::size_t from) {
  return WaitFor(result_.out, text, timeoutMs, from);
}

bool ToolProcess::WaitForErr(const std::string& text, int timeoutMs, std::size_t from) {
  return WaitFor(result_.err, text, timeoutMs, from);
}

void ToolProcess::Signal(int signal) { kill(pid_, signal); }

ToolResult ToolProcess::Finish(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (outFd_ >= 0 || errFd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // On timeout the child is killed so that the waitpid below cannot block.
    if (left.count() <= 0) {
      result_.timedOut = true;
      kill(pid_, SIGKILL);
      break;
    }
    ReadSome(static_cast<int>(left.count()));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // The child is reaped, so the destructor must not signal this pid again.
  pid_ = -1;
  // exitCode is set only on a normal exit, and signal only when a signal ended the child.
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment, int timeoutMs) {
  ToolProcess process(args, environment);
  return process.Finish(timeoutMs);
}

}  // namespace clitest
