// oxak7: a command-line host of the OXAK7 driver. It loads the driver
// library as a host does and reads, writes and watches PLC data blocks.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "guarded_main.h"
#include "option_checks.h"
#include "platform.h"

namespace {

using namespace oxak7::cli;

// The description shown at the top of oxak7 --help.
constexpr const char* kDescription =
    "oxak7: read, write and watch the data blocks of an S5 135-U PLC through its programming port,\n"
    "with the OXAK7 driver loaded as a host loads it. Without --port, a PLC simulator with its\n"
    "built-in image runs in this program on a pseudo-terminal (Linux builds only).\n"
    "Addresses: DB10.DW6 (word 6 of DB10), DB10.D6.3 (its bit 3), DB10.DW0-20 (words 0 to 20, read\n"
    "as block reads), or the driver's texts: exactly 6 digits DDDWWW for a word (010006), 8 digits\n"
    "DDDWWWBB for a bit (01000603). DB 0 to 255, word 0 to 254, bit 0 to 15.";

// Registers the options shared by every subcommand on the top-level app. It hands back the --port
// option through `port`, so the simulator options can exclude it and RunProgram can tell an empty
// --port from none.
void AddCommonOptions(CLI::App& app, CommonOptions& common, bool& verbose, CLI::Option*& port) {
  app.add_option("--library", common.library,
                 "Driver library to load (default: liboxak7.so beside the program or in its library folder; "
                 "OXAK7.DLL on Windows)");
  // Both -v and --trace end as log level 8, set after parsing, whatever --log-level says.
  app.add_flag("-v,--verbose", verbose, "Show every line the driver logs (level 8 and up) on stderr");
  app.add_flag("--trace", common.timedLog,
               "Show every line the driver logs, each with the time of day (for a real PLC)");
  // capture_default_str shows the value common.logLevel holds now as the default in the help.
  app.add_option("--log-level", common.logLevel,
                 "Show the driver's lines of this level and up on stderr (8 all, 32 alarms only, 33 none)")
      ->capture_default_str()
      ->check(WholeNumber(0, 33));

  // Options given the same group string are listed together under that heading in --help.
  const std::string line = "Line (defaults: what the driver reports, 9600 baud 8E1)";
  port = app.add_option("--port", common.line.port,
                        "Port for the station: COM1, ttyUSB0, /dev/ttyUSB0, /dev/serial/by-id/..., /dev/pts/3 "
                        "(a long name is followed to its device); default: the built-in simulator")
             ->group(line);
  // Range checks run during parsing; a value outside the range raises a ParseError that UsageError
  // reports.
  app.add_option("--baud", common.line.baud, "Baud rate")->group(line)->check(WholeNumber(1, 65535));
  app.add_option("--data-bits", common.line.dataBits, "Data bits")->group(line)->check(WholeNumber(5, 8));
  app.add_option("--parity", common.line.parity, "Parity: none, odd, even, mark or space")
      ->group(line)
      ->check(OneOf({"none", "odd", "even", "mark", "space"}));
  // The same platform list feeds both the help text and the check, so the values offered are
  // exactly the values accepted; e.g. {1, 2} gives "Stop bits: 1, 2".
  const auto stopBits = StopBitsOffered();
  std::string stopList;
  for (const auto& bits : stopBits) {
    if (!stopList.empty()) stopList += ", ";
    stopList += bits;
  }
  app.add_option("--stop-bits", common.line.stopBits, "Stop bits: " + stopList)->group(line)->check(OneOf(stopBits));
  app.add_option("--timeout", common.line.timeoutMs,
                 "Read time-out of one read request on the port, ms (rounded up to the driver's 10 ms units)")
      ->group(line)
      ->capture_default_str()
      ->check(WholeNumber(1, 600000));
  app.add_option("--station", common.line.station, "Station number (names its initialization file, see docs/cli.md)")
      ->group(line)
      ->capture_default_str()
      ->check(WholeNumber(0, 99));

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
  app.add_flag("--sim-trace", common.simulator.trace, "Show the built-in simulator's frames on stderr")
      ->group(sim)
      ->excludes(port);
}

// Format names come from the format list and are matched in any case. The callback writes the
// chosen format through a reference to `format`, so `format` must outlive parsing.
CLI::Option* AddFormat(CLI::App& command, oxak7::s5data::Format& format) {
  std::vector<std::string> names;
  for (const auto f : oxak7::s5data::AllFormats()) names.emplace_back(oxak7::s5data::FormatName(f));
  return command
      .add_option_function<std::string>(
          "-f,--format", [&format](const std::string& name) { format = *oxak7::s5data::FormatFromName(name); },
          "S5 data format of word values (see below); default: decimal and hex")
      ->check(OneOf(names, true));
}

// Read and watch share these options. show.output is set only by the -o callback, so without -o it
// keeps the value ShowOptions starts with.
void AddShowOptions(CLI::App& command, ShowOptions& show) {
  AddFormat(command, show.format);
  command
      .add_option_function<std::string>(
          "-o,--output", [&show](const std::string& name) { show.output = *OutputStyleFromName(name); },
          "Output: table, csv or json (see below); default: table")
      ->check(OneOf({"table", "csv", "json"}));
  command.add_flag("-q,--quiet", show.quiet, "Print the values only");
}

// Option errors in the program's own style, with where to read more.
int UsageError(const CLI::App& app, const CLI::ParseError& error) {
  std::string what = error.what();
  // CLI11 says "--block: Value ..."; the checks above give the whole reason.
  Complain(what);
  // get_subcommands lists the subcommands that were given, and the last one picks the help to
  // point to: "see: oxak7 read --help", or "see: oxak7 --help" when there is none.
  const CLI::App* where = &app;
  for (const auto* sub : app.get_subcommands()) where = sub;
  Complain(std::string("see: oxak7 ") + (where == &app ? "" : where->get_name() + " ") + "--help");
  return kExitUsage;
}

}  // namespace

// Builds the whole command line, parses it, applies the checks that span options, then runs the
// subcommand that was given. Each early return comes before InstallStopRequest.
static int RunProgram(int argc, char** argv) {
  CLI::App app{kDescription, "oxak7"};
  app.footer(std::string(kExitCodeHelp) + "\nMore: docs/cli.md (formats, outputs, the initialization file).");
  // Exactly one subcommand is required, so only one of the parsed() branches below runs.
  app.require_subcommand(1);
  // fallthrough lets the common options follow the subcommand, as in oxak7 read DB10.DW6 --port
  // COM1.
  app.fallthrough();
  app.set_version_flag("--version", std::string("oxak7 ") + OXAK7_VERSION);

  CommonOptions common;
  bool verbose = false;
  CLI::Option* port = nullptr;
  AddCommonOptions(app, common, verbose, port);
  // One footer serves read and watch; write leaves out the outputs, and info shows the subcommand
  // footer alone.
  const std::string showFooter =
      "\n" + FormatsHelp() + "\n" + OutputsHelp() + "\n" + kSubcommandFooter + "\n" + kExitCodeHelp;

  InfoOptions infoOptions;
  auto* info = app.add_subcommand(
      "info",
      "Show the driver's information and banner; with --port, what the port is (its kernel driver, the "
      "adapter's latency timer)");
  info->add_option("--charset", infoOptions.charset,
                   "How to write the banner: utf8, ascii, cp437 (the driver's bytes) or auto (utf8 when stdout is "
                   "UTF-8, else ascii)")
      ->capture_default_str()
      ->check(OneOf({"auto", "utf8", "ascii", "cp437"}));
  // An empty group hides --sysfs-root from the help.
  info->add_option("--sysfs-root", infoOptions.sysfsRoot, "Where the kernel's device tree is read")->group("");
  info->footer(std::string(kSubcommandFooter));

  ReadOptions readOptions;
  auto* read = app.add_subcommand("read", "Read one value per address (a range: one per word or value)");
  read->add_option("address", readOptions.addresses, "Addresses, e.g. DB10.DW6 DB10.D6.3 DB10.DW0-20 010006")
      ->required();
  // The check refuses 0, so a 0 in blockWords cannot come from the command line; the test after
  // parsing takes 0 to mean no block read.
  read->add_option("--block", readOptions.blockWords,
                   "Read N consecutive words from the one address in one block read (the driver takes 1 to 255)")
      ->check(WholeNumber(1, 65535));
  AddShowOptions(*read, readOptions.show);
  read->footer(showFooter);

  WriteOptions writeOptions;
  auto* write = app.add_subcommand("write", "Write a word (a KG value: two words), or set or clear a bit");
  write->add_option("address", writeOptions.address, "Address, e.g. DB1.DW5, DB1.D0.3, 001005")->required();
  write
      ->add_option("value", writeOptions.value,
                   "The value in the format (default: 0 to 65535, -32768 to -1 or 0x0000 to 0xFFFF); 0/1 for a bit")
      ->required();
  AddFormat(*write, writeOptions.format);
  write->add_flag("--verify", writeOptions.verify, "Read the gate back after writing and compare");
  write->footer("\n" + FormatsHelp() + "\n" + kSubcommandFooter + "\n" + kExitCodeHelp);

  WatchOptions watchOptions;
  auto* watch = app.add_subcommand(
      "watch",
      "Read addresses round after round on a fixed period: values, quality, time of the last good read, good and "
      "failed counts; a summary at the end; Ctrl-C ends (a second Ctrl-C at once)");
  watch->add_option("address", watchOptions.addresses, "Addresses")->required();
  watch
      ->add_option("-i,--interval", watchOptions.intervalMs,
                   "Poll period, ms: rounds start this far apart (a round that takes longer is reported)")
      ->capture_default_str()
      ->check(WholeNumber(0, 3600000));
  watch->add_option("-c,--count", watchOptions.rounds, "Stop after N rounds (0: until Ctrl-C)")
      ->capture_default_str()
      ->check(WholeNumber(0, 1000000000));
  watch->add_option("--log", watchOptions.logFile, "Append every round to this CSV file");
  watch
      ->add_option("--reopen-after", watchOptions.reopenAfter,
                   "Close and reopen the port after N rounds in a row without a good read, with a growing pause "
                   "(0: never)")
      ->capture_default_str()
      ->check(WholeNumber(0, 1000));
  AddShowOptions(*watch, watchOptions.show);
  watch->footer(showFooter);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version arrive as ParseErrors with exit code 0; app.exit prints their text and
    // the program ends as done. Any other code is an option error.
    if (error.get_exit_code() == 0) {
      app.exit(error);
      return kExitDone;
    }
    return UsageError(app, error);
  }
  // Set after parsing, so -v or --trace wins over any --log-level value.
  if (verbose || common.timedLog) common.logLevel = 8;
  // count() tells an empty --port from an absent one: --port '' has count 1 and an empty name,
  // while no --port has count 0 and means the simulator.
  if (port->count() > 0 && common.line.port.empty()) {
    Complain("--port '' refused: an empty port name names no device (without --port: the built-in simulator)");
    return kExitUsage;
  }
  // This check spans two options, which per-option checks cannot do. read->parsed() keeps it from
  // firing for the other subcommands.
  if (read->parsed() && readOptions.blockWords != 0 && readOptions.addresses.size() != 1) {
    Complain("read --block takes exactly one address");
    return kExitUsage;
  }

  // The stop request is installed only while the subcommand runs, and removed before its code is
  // returned.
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

int main(int argc, char** argv) { return oxak7::program::RunGuarded("oxak7", RunProgram, argc, argv); }
