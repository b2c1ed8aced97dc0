// oxak7: a command-line host of the OXAK7 driver. It loads the driver
// library as a host does and reads, writes and watches PLC data blocks.
#include <CLI/CLI.hpp>

#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "platform.h"

namespace {

using namespace oxak7::cli;

constexpr const char* kDescription =
    "oxak7: read, write and watch the data blocks of an S5 135-U PLC through its programming port,\n"
    "with the OXAK7 driver loaded as a host loads it. Without --port, a PLC simulator with its\n"
    "built-in image runs in this program on a pseudo-terminal (Linux builds only).\n"
    "Gate addresses are the driver's texts: DDDWWWBB, data block DDD, word WWW, bit BB or blanks\n"
    "(e.g. 010000 = DB10 word 0, 01000603 = DB10 word 6 bit 3).";

void AddCommonOptions(CLI::App& app, CommonOptions& common, bool& verbose) {
  app.add_option("--library", common.library,
                 "Driver library to load (default: liboxak7.so beside the program or in its library folder; "
                 "OXAK7.DLL on Windows)");
  app.add_flag("-v,--verbose", verbose, "Show every line the driver logs (level 8 and up) on stderr");
  app.add_option("--log-level", common.logLevel,
                 "Show the driver's lines of this level and up on stderr (8 all, 32 alarms only, 33 none)")
      ->capture_default_str();

  const std::string line = "Line (defaults: what the driver reports, 9600 baud 8E1)";
  auto* port = app.add_option("--port", common.line.port,
                              "Port name for the station, at most 11 characters (COM1, ttyUSB0, /dev/pts/3); "
                              "default: the built-in simulator")
                   ->group(line);
  app.add_option("--baud", common.line.baud, "Baud rate")->group(line)->check(CLI::Range(1u, 65535u));
  app.add_option("--data-bits", common.line.dataBits, "Data bits")->group(line)->check(CLI::Range(5u, 8u));
  app.add_option("--parity", common.line.parity, "Parity")
      ->group(line)
      ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}));
  app.add_option("--stop-bits", common.line.stopBits, "Stop bits")->group(line)->check(CLI::IsMember({"1", "1.5", "2"}));
  app.add_option("--timeout", common.line.timeoutMs,
                 "Read time-out of one read request on the port, ms (rounded up to the driver's 10 ms units)")
      ->group(line)
      ->capture_default_str()
      ->check(CLI::Range(1u, 600000u));
  app.add_option("--station", common.line.station, "Station number (names its initialization file OXAK7<n>.INT)")
      ->group(line)
      ->capture_default_str()
      ->check(CLI::Range(0u, 99u));

  const std::string sim = "Built-in simulator (without --port)";
  app.add_option("--sim-image", common.simulator.imageFile, "Load the simulator's PLC image from this file")
      ->group(sim)
      ->excludes(port);
  app.add_option("--sim-fault", common.simulator.faultRules,
                 "Simulator fault rule KIND[:key=value,...] (repeatable), e.g. silent:step=2,tx=3, wrong:every=4, "
                 "short:p=0.1; kinds silent, wrong, short, delay, corrupt-dle, other-block")
      ->group(sim)
      ->excludes(port);
  app.add_option("--sim-seed", common.simulator.seed, "Seed of the simulator's random fault choice")
      ->group(sim)
      ->capture_default_str()
      ->excludes(port);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "oxak7"};
  app.footer(kExitCodeHelp);
  app.require_subcommand(1);
  app.fallthrough();

  CommonOptions common;
  bool verbose = false;
  AddCommonOptions(app, common, verbose);

  InfoOptions infoOptions;
  auto* info = app.add_subcommand("info", "Show the driver's information and banner (no port is opened)");
  info->add_option("--charset", infoOptions.charset,
                   "How to write the banner: utf8, cp437 (the driver's bytes) or auto (utf8 when stdout is UTF-8)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "utf8", "cp437"}));
  info->footer(kSubcommandFooter);

  ReadOptions readOptions;
  auto* read = app.add_subcommand("read", "Read one word or bit per address, or with --block N words from one address");
  read->add_option("address", readOptions.addresses, "Gate addresses, e.g. 010000 01000603")->required();
  read->add_option("--block", readOptions.blockWords,
                   "Read N consecutive words from the one address (the driver accepts 0 to 255)")
      ->check(CLI::PositiveNumber);
  read->footer(std::string(kSubcommandFooter) + "\n" + kExitCodeHelp);

  WriteOptions writeOptions;
  auto* write = app.add_subcommand("write", "Write a word, or set or clear a bit");
  write->add_option("address", writeOptions.address, "Gate address, e.g. 001000 or 00100003")->required();
  write->add_option("value", writeOptions.value,
                    "A word (decimal, -32768 to -1, or 0x hex), or 0/1 for a bit address")
      ->required();
  write->add_flag("--verify", writeOptions.verify, "Read the gate back after writing and compare");
  write->footer(std::string(kSubcommandFooter) + "\n" + kExitCodeHelp);

  WatchOptions watchOptions;
  auto* watch = app.add_subcommand("watch",
                                   "Read gates again and again: values, time of the last good read, good and failed "
                                   "counts; Ctrl-C ends");
  watch->add_option("address", watchOptions.addresses, "Gate addresses")->required();
  watch->add_option("--interval", watchOptions.intervalMs, "Pause between rounds, ms")
      ->capture_default_str()
      ->check(CLI::Range(0u, 3600000u));
  watch->add_option("--count", watchOptions.rounds, "Stop after N rounds (0: until Ctrl-C)")->capture_default_str();
  watch->footer(std::string(kSubcommandFooter) + "\n" + kExitCodeHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitDone : kExitUsage;
  }
  if (verbose) common.logLevel = 8;
  if (read->parsed() && readOptions.blockWords != 0 && readOptions.addresses.size() != 1) {
    Complain("read --block takes exactly one address");
    return kExitUsage;
  }

  InstallStopRequest();
  int code = kExitDone;
  if (info->parsed()) {
    code = RunInfo(common, infoOptions);
  } else if (read->parsed()) {
    code = RunRead(common, readOptions);
  } else if (write->parsed()) {
    code = RunWrite(common, writeOptions);
  } else if (watch->parsed()) {
    code = RunWatch(common, watchOptions);
  }
  RemoveStopRequest();
  return code;
}
