// oxak7-sim: serves the PLC side of the programming port on a new
// pseudo-terminal (or a given device) until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "plc_simulator.h"

namespace {

void PrintCounters(const oxak7::sim::SimCounters& c) {
  std::fprintf(stderr,
               "oxak7-sim: %llu transactions started, %llu completed (%llu block lookups, %llu reads, %llu writes), "
               "%llu writes committed, %llu faults injected, %llu dialogues dropped, %llu garbage bytes\n",
               static_cast<unsigned long long>(c.transactionsStarted),
               static_cast<unsigned long long>(c.transactionsCompleted),
               static_cast<unsigned long long>(c.blockLookups), static_cast<unsigned long long>(c.memoryReads),
               static_cast<unsigned long long>(c.memoryWrites), static_cast<unsigned long long>(c.writesCommitted),
               static_cast<unsigned long long>(c.faultsInjected),
               static_cast<unsigned long long>(c.dialoguesDropped),
               static_cast<unsigned long long>(c.garbageBytes));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oxak7::sim;
  CLI::App app{"oxak7-sim: the PLC side of the S5 programming port (functions 0x1A, 0x04, 0x03)"};
  std::string device, link, imageFile, dumpFile, frame = "8E1";
  std::vector<std::string> faults;
  SimOptions options;
  bool trace = false;
  app.add_option("--device", device, "Serve this serial device instead of a new pseudo-terminal");
  app.add_option("--link", link, "Make a symbolic link of this name to the pseudo-terminal (e.g. ./plc0)")
      ->excludes("--device");
  app.add_option("--image", imageFile, "Load the PLC image from this file (default: the built-in image)");
  app.add_option("--dump", dumpFile, "Write the PLC image to this file at exit");
  app.add_option("--baud", options.baud, "Pace the line at this baud rate (0: no pacing)");
  app.add_option("--frame", frame, "Character frame of the paced line, e.g. 8E1, 8N1")->capture_default_str();
  app.add_option("--turnaround", options.turnaroundMs, "PLC's pause before every reply, ms");
  app.add_option("--dialogue-timeout", options.dialogueTimeoutMs,
                 "Drop a dialogue when the master is silent this long, ms (0: never)")
      ->capture_default_str();
  app.add_option("--fault", faults,
                 "Fault rule KIND[:key=value,...]; kinds silent, wrong, short, delay, corrupt-dle, other-block; "
                 "keys step (1-7), tx, every, p, fn, ms. Repeatable.");
  app.add_option("--seed", options.seed, "Seed of the random fault selection")->capture_default_str();
  app.add_flag("--trace", trace, "Print every frame in both directions");
  CLI11_PARSE(app, argc, argv);

  std::unique_ptr<PlcSimulator> simulator;
  try {
    options.frame = ParseCharacterFrame(frame);
    for (const auto& text : faults) options.faults.push_back(ParseFaultRule(text));
    if (!imageFile.empty()) options.image = LoadImageFile(imageFile);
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    simulator = device.empty() ? PlcSimulator::StartOnPty(std::move(options), link)
                               : PlcSimulator::StartOnDevice(std::move(options), device);
    {
      std::lock_guard lock(outputMutex);
      std::cout << simulator->DevicePath() << std::endl;
    }
    if (simulator->DevicePath() != simulator->SlavePath()) {
      std::cerr << "oxak7-sim: " << simulator->DevicePath() << " -> " << simulator->SlavePath() << std::endl;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    simulator->Stop();
    PrintCounters(simulator->Counters());
    if (!dumpFile.empty()) DumpImageFile(simulator->Image(), dumpFile);
  } catch (const std::exception& error) {
    std::cerr << "oxak7-sim: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
