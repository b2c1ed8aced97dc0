// oxak7-sim: serves the PLC side of the programming port on a new
// pseudo-terminal (or a given device) until SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "guarded_main.h"
#include "plc_simulator.h"

namespace {

// Exit codes that scripts may rely on.
constexpr int kExitStopped = 0;  // served until SIGINT or SIGTERM
// Also returned when the image cannot be dumped after serving, because the dump is only written
// once the simulator has stopped.
constexpr int kExitNotStarted = 1;
constexpr int kExitUsage = 2;

// Shown as the footer of --help, so it must be kept in step with the codes above and the places
// that return them.
constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0  served until SIGINT or SIGTERM\n"
    "  1  could not start: the device cannot be served (missing, not a terminal, busy), the link belongs to a\n"
    "     running simulator, no pseudo-terminal; or the image could not be dumped at the end\n"
    "  2  bad usage: unknown option, bad value, an --image that cannot be read, a --dump that cannot be written,\n"
    "     an --animate that is malformed or does not fit the image\n";

// A station's port name holds at most this many characters.
constexpr std::size_t kPortNameCharacters = 11;

// Called only after Stop(), so the serving thread no longer moves these counts and the line
// reports final totals.
void PrintCounters(const oxak7::sim::SimCounters& c) {
  std::fprintf(stderr,
               "oxak7-sim: %llu transactions started, %llu completed (%llu block lookups, %llu reads, %llu writes), "
               "%llu writes committed, %llu faults injected, %llu dialogues dropped, %llu garbage bytes\n",
               static_cast<unsigned long long>(c.transactionsStarted),
               static_cast<unsigned long long>(c.transactionsCompleted),
               static_cast<unsigned long long>(c.blockLookups), static_cast<unsigned long long>(c.memoryReads),
               static_cast<unsigned long long>(c.memoryWrites), static_cast<unsigned long long>(c.writesCommitted),
               static_cast<unsigned long long>(c.faultsInjected), static_cast<unsigned long long>(c.dialoguesDropped),
               static_cast<unsigned long long>(c.garbageBytes));
}

// Why the image could not be written to `path` at the end, or "" when it
// can: tried now by opening the file for appending (a file made by the try
// is removed again), so that a bad path is known before serving, not after.
std::string DumpProblem(const std::string& path) {
  struct stat status {};
  // Whether the file existed is taken before the open below, so that only a file the probe itself
  // creates is removed again.
  const bool existed = stat(path.c_str(), &status) == 0;
  // A directory is reported by this plain reason rather than by whatever error the open would
  // give.
  if (existed && S_ISDIR(status.st_mode)) return "it is a directory";
  // O_APPEND with no O_TRUNC leaves an existing file's contents untouched by the probe; the real
  // dump comes later from DumpImageFile.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  // An existing file is kept as it was; a new, empty one is unlinked so a run that later fails
  // leaves nothing behind.
  if (!existed) unlink(path.c_str());
  return {};
}

// Returns the code it is given so that each caller can print and exit in a single return
// statement.
int Complain(const std::string& text, int code) {
  std::cerr << "oxak7-sim: " << text << std::endl;
  return code;
}

}  // namespace

static int RunProgram(int argc, char** argv) {
  using namespace oxak7::sim;
  CLI::App app{"oxak7-sim: the PLC side of the S5 programming port (functions 0x1A, 0x04, 0x03)"};
  std::string device, link, imageFile, dumpFile, frame = "8E1";
  std::vector<std::string> faults, animations;
  SimOptions options;
  bool trace = false;
  app.add_option("--device", device, "Serve this serial device instead of a new pseudo-terminal");
  app.add_option("--link", link,
                 "Make a symbolic link of this name to the pseudo-terminal (e.g. ./plc0; a station's port name "
                 "holds at most 11 characters). A link left by a simulator that has ended is taken over; one "
                 "that a running simulator holds is refused.")
      ->excludes("--device");
  app.add_option("--image", imageFile, "Load the PLC image from this file (default: the built-in image)");
  app.add_option("--dump", dumpFile, "Write the PLC image to this file at exit");
  app.add_option("--baud", options.baud, "Pace the line at this baud rate (0: no pacing)");
  // Kept as text here and parsed into options.frame after the command line is read, so a malformed
  // frame is reported as bad usage.
  app.add_option("--frame", frame, "Character frame of the paced line, e.g. 8E1, 8N1")->capture_default_str();
  app.add_option("--turnaround", options.turnaroundMs, "PLC's pause before every reply, ms")
      ->check(CLI::Range(0.0, 60000.0));
  app.add_option("--adapter-latency", options.adapterLatencyMs,
                 "Model a USB-serial adapter on the line whose latency timer ticks every MS ms (16 is the usual "
                 "default, 1 the best): the PLC's replies reach the master at a tick or when a packet fills "
                 "(0: no adapter)")
      ->capture_default_str()
      ->check(CLI::Range(0u, 255u));
  app.add_option("--adapter-packet", options.adapterPacketBytes, "Data bytes in one packet of the modelled adapter")
      ->capture_default_str()
      ->check(CLI::Range(1u, 4096u));
  app.add_option("--dialogue-timeout", options.dialogueTimeoutMs,
                 "Drop a dialogue when the master is silent this long, ms (0: never)")
      ->capture_default_str();
  app.add_option("--fault", faults,
                 "Fault rule KIND[:key=value,...]; kinds silent, wrong, short, delay, corrupt-dle, other-block, "
                 "refuse-write; keys step (1-7), tx, every, p, fn, ms, word (refuse-write). Repeatable.");
  app.add_option("--animate", animations,
                 "Drive a data word or bit with a value generator, ADDRESS=GENERATOR, e.g. "
                 "DB10.DW20=ramp:0:1000:10s or DB10.D6.0=square:2s; generators ramp:FROM:TO:PERIOD[:STEP], "
                 "square:PERIOD[:LOW:HIGH], counter:STEP:INTERVAL[:START], walk:LOW:HIGH:STEP:INTERVAL; "
                 "durations in ms or s (250ms, 2s). Repeatable.");
  app.add_option("--seed", options.seed, "Seed of the random fault selection and of the random walks")
      ->capture_default_str();
  app.add_flag("--trace", trace, "Print every frame in both directions");
  app.footer(kExitCodeHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help as a ParseError with exit code 0; app.exit prints the help and yields
    // that code, while real parse errors exit with kExitUsage.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    std::cerr << "oxak7-sim: " << error.what() << "\nRun with --help for more information." << std::endl;
    return kExitUsage;
  }

  try {
    // Frame, fault rules and image file share one handler: any of them failing is bad usage,
    // reported by the exception's own text.
    options.frame = ParseCharacterFrame(frame);
    for (const auto& text : faults) options.faults.push_back(ParseFaultRule(text));
    if (!imageFile.empty()) options.image = LoadImageFile(imageFile);
  } catch (const std::exception& error) {
    return Complain(error.what(), kExitUsage);
  }
  try {
    // Parsed in a try of its own so its errors carry the --animate prefix.
    for (const auto& text : animations) options.animations.push_back(ParseWordAnimation(text));
  } catch (const std::exception& error) {
    return Complain("--animate: " + std::string(error.what()), kExitUsage);
  }
  // Checked only after the image is loaded, since each animated word must lie in a block of the
  // image actually served, not the built-in one.
  if (const std::string problem = CheckAnimations(options.image, options.animations); !problem.empty()) {
    return Complain("--animate: " + problem, kExitUsage);
  }
  // Probed before serving so that an unwritable dump path ends the run at once rather than after
  // the simulator is stopped.
  if (!dumpFile.empty()) {
    const std::string problem = DumpProblem(dumpFile);
    if (!problem.empty()) return Complain("cannot write the dump file '" + dumpFile + "': " + problem, kExitUsage);
  }
  // Only a warning: the link is still made, but a station limited to kPortNameCharacters cannot
  // name it.
  if (link.size() > kPortNameCharacters) {
    std::cerr << "oxak7-sim: warning: the link '" << link << "' has " << link.size()
              << " characters, but a station's port name holds at most " << kPortNameCharacters
              << "; a station cannot open it by this name (use a shorter one, e.g. ./plc0)" << std::endl;
  }

  // Static so the captureless trace lambda can use it; it keeps trace lines from the serving
  // thread and the device path below from interleaving on stdout.
  static std::mutex outputMutex;
  if (trace) {
    options.trace = [](const std::string& line) {
      std::lock_guard lock(outputMutex);
      std::cout << line << std::endl;
    };
  }
  // SIGINT and SIGTERM are taken by sigwait below, on this thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the simulator starts its serving thread, which inherits this mask, so the
  // signals stay pending for sigwait on this thread instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Copied because options is moved into the simulator below, and the list is still needed to
  // announce the animations.
  const std::vector<WordAnimation> animated = options.animations;
  std::unique_ptr<PlcSimulator> simulator;
  try {
    simulator = device.empty() ? PlcSimulator::StartOnPty(std::move(options), link)
                               : PlcSimulator::StartOnDevice(std::move(options), device);
  } catch (const std::exception& error) {
    return Complain(error.what(), kExitNotStarted);
  }
  {
    std::lock_guard lock(outputMutex);
    // The device path is the first line on stdout, so a script can read the port name from it; the
    // lock is needed since tracing may already be running.
    std::cout << simulator->DevicePath() << std::endl;
  }
  for (const auto& animation : animated) {
    std::cerr << "oxak7-sim: animating " << AnimationText(animation) << std::endl;
  }
  // Differs when a link was made; the mapping goes to stderr so stdout keeps only the path and the
  // trace.
  if (simulator->DevicePath() != simulator->SlavePath()) {
    std::cerr << "oxak7-sim: " << simulator->DevicePath() << " -> " << simulator->SlavePath() << std::endl;
  }
  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives; which of the two is not used.
  sigwait(&signals, &signal);
  // Stopped first so that counters and the image are read after the last animation step, when
  // memory no longer changes.
  simulator->Stop();
  PrintCounters(simulator->Counters());
  if (!dumpFile.empty()) {
    try {
      DumpImageFile(simulator->Image(), dumpFile);
    } catch (const std::exception& error) {
      // The serving itself succeeded, but a dump that fails here still gives exit code 1, as the
      // help text states.
      return Complain(error.what(), kExitNotStarted);
    }
  }
  return kExitStopped;
}

int main(int argc, char** argv) { return oxak7::program::RunGuarded("oxak7-sim", RunProgram, argc, argv); }
