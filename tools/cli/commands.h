// The subcommands of oxak7; each returns the program's exit code.
#pragma once

#include <string>
#include <vector>

#include "station.h"

namespace oxak7::cli {

struct InfoOptions {
  std::string charset = "auto";  // auto|utf8|cp437: how the banner is written
};
int RunInfo(const CommonOptions& common, const InfoOptions& options);

struct ReadOptions {
  std::vector<std::string> addresses;
  int blockWords = 0;  // 0: one word or bit per address; else a block read
};
int RunRead(const CommonOptions& common, const ReadOptions& options);

struct WriteOptions {
  std::string address;
  std::string value;
  bool verify = false;  // read the gate back after writing
};
int RunWrite(const CommonOptions& common, const WriteOptions& options);

struct WatchOptions {
  std::vector<std::string> addresses;
  unsigned intervalMs = 1000;
  unsigned rounds = 0;  // 0: until Ctrl-C
};
int RunWatch(const CommonOptions& common, const WatchOptions& options);

// Runs the address check of every text; false after telling why one was
// refused (the driver's own line).
bool CheckAddresses(DriverSession& driver, const std::vector<std::string>& texts, std::vector<Gate>& gates);

}  // namespace oxak7::cli
