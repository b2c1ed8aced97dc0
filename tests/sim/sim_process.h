// The `oxak7-sim` program run as a user runs it: started with posix_spawn,
// its standard output and error read through pipes, stopped with a signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/emulated_exec.h"

extern char** environ;

namespace simtest {

class SimProcess {
 public:
  // Starts the program with `args` in `directory` (empty: this process's).
  SimProcess(const std::string& program, const std::vector<std::string>& args, const std::string& directory = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    all = testexec::WithEmulator(std::move(all));
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (failed != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The first line of standard output (the port's name) once it is there;
  // "" when none came within `timeoutMs`.
  std::string FirstLine(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find('\n') == std::string::npos && Pump(deadline)) {
    }
    const auto end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(0, end);
  }

  // Sends `signal` (0: none, the program ends by itself) and waits for the
  // end; returns the exit code, or 128 + the signal that ended it, or -1
  // when it did not end within `timeoutMs`.
  int Finish(int signal = SIGTERM, int timeoutMs = 10000) {
    if (signal != 0) kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Pump(deadline)) {
    }
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string out;
  std::string err;

 private:
  // Reads what is there; false once both pipes have ended or time is up.
  bool Pump(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (outEnded_ && errEnded_)) return false;
    pollfd fds[2] = {{outEnded_ ? -1 : out_, POLLIN, 0}, {errEnded_ ? -1 : err_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return true;
    char buffer[4096];
    if (fds[0].revents) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0)
        out.append(buffer, static_cast<std::size_t>(n));
      else
        outEnded_ = true;
    }
    if (fds[1].revents) {
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n > 0)
        err.append(buffer, static_cast<std::size_t>(n));
      else
        errEnded_ = true;
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool outEnded_ = false;
  bool errEnded_ = false;
};

}  // namespace simtest
