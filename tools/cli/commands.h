// The subcommands of oxak7; each returns the program's exit code.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "s5data/format.h"
#include "station.h"

namespace oxak7::cli {

struct InfoOptions {
  std::string charset = "auto";    // auto|utf8|ascii|cp437: how the banner is written
  std::string sysfsRoot = "/sys";  // where the port's kernel device tree is read
};
int RunInfo(const CommonOptions& common, const InfoOptions& options);

// How read and watch show values.
struct ShowOptions {
  s5data::Format format = s5data::Format::Default;
  OutputStyle output = OutputStyle::Table;
  bool quiet = false;  // values only, one a line
};

struct ReadOptions {
  std::vector<std::string> addresses;
  int blockWords = 0;  // 0: one value per address; else a block read from one address
  ShowOptions show;
};
int RunRead(const CommonOptions& common, const ReadOptions& options);

struct WriteOptions {
  std::string address;
  std::string value;
  s5data::Format format = s5data::Format::Default;
  bool verify = false;  // read the gate back after writing
};
int RunWrite(const CommonOptions& common, const WriteOptions& options);

struct WatchOptions {
  std::vector<std::string> addresses;
  unsigned intervalMs = 1000;  // the poll period: rounds start this far apart
  unsigned rounds = 0;         // 0: until Ctrl-C
  std::string logFile;         // CSV appended, one line per gate and round
  unsigned reopenAfter = 3;    // failed rounds in a row before the port is reopened; 0: never
  ShowOptions show;
};
int RunWatch(const CommonOptions& common, const WatchOptions& options);

}  // namespace oxak7::cli
