// Exit codes of oxak7 that scripts may rely on.
#pragma once

namespace oxak7::cli {

enum ExitCode : int {
  kExitDone = 0,            // everything asked for was done
  kExitSetupFailed = 1,     // driver library not loaded, simulator not started
  kExitUsage = 2,           // bad command line or bad value
  kExitAddressRefused = 3,  // an address out of range, or refused by the driver
  kExitTransferFailed = 4,  // a read or write failed in every attempt; a DB not in the PLC
  kExitPortNotOpened = 5,   // ColdStart could not open the port
  kExitInterrupted = 130,   // read or write ended early by Ctrl-C / SIGTERM; a second Ctrl-C
};

// The table printed by --help and kept in step with the README.
inline constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0    done\n"
    "  1    setup failed: driver library not loaded, built-in simulator not started\n"
    "  2    bad usage: unknown option, value out of range, address or value of the wrong shape\n"
    "  3    an address was refused: a number out of its range, or by the driver (its reason is shown)\n"
    "  4    a read or write failed in every attempt, or the PLC has no such DB\n"
    "       (watch: the last read of a gate failed)\n"
    "  5    the port could not be opened (the cause is shown)\n"
    "  130  read or write interrupted by Ctrl-C or SIGTERM (watch ends with 0 or 4); a second Ctrl-C\n";

// Footer of each subcommand's --help.
inline constexpr const char* kSubcommandFooter =
    "Line, simulator and log options (see oxak7 --help) may stand before or after the subcommand.\n";

}  // namespace oxak7::cli
