// SIGINT and SIGTERM are blocked in every thread and taken by one thread
// with sigwait, so that no driver call (a poll on the port, a sleep) is ever
// interrupted; the main loop asks StopRequested between calls. A second
// Ctrl-C ends the program at once, even inside a read that waits through
// its time-outs.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace oxak7::cli {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stop = false;
std::thread g_waiter;
sigset_t g_signals;

void WaitForSignals() {
  for (;;) {
    int signal = 0;
    if (sigwait(&g_signals, &signal) != 0) continue;
    std::lock_guard lock(g_mutex);
    if (signal == SIGUSR1) return;  // RemoveStopRequest
    if (g_stop && signal == SIGINT) {
      static constexpr char kNote[] = "\noxak7: second Ctrl-C: ended at once\n";
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kNote, sizeof kNote - 1);
      _exit(130);
    }
    g_stop = true;
    g_changed.notify_all();
  }
}

}  // namespace

void InstallStopRequest() {
  sigemptyset(&g_signals);
  sigaddset(&g_signals, SIGINT);
  sigaddset(&g_signals, SIGTERM);
  sigaddset(&g_signals, SIGUSR1);
  // Threads started later (the built-in simulator's) inherit the mask.
  pthread_sigmask(SIG_BLOCK, &g_signals, nullptr);
  g_waiter = std::thread(WaitForSignals);
}

bool StopRequested() {
  std::lock_guard lock(g_mutex);
  return g_stop;
}

bool WaitForStop(unsigned ms) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stop; });
}

void RemoveStopRequest() {
  if (!g_waiter.joinable()) return;
  pthread_kill(g_waiter.native_handle(), SIGUSR1);
  g_waiter.join();
}

}  // namespace oxak7::cli
