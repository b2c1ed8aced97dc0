// What watch counts, summed up at its end as a ping does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxak7/hostkit/log_capture.h"

namespace oxak7::cli {

struct PollStatistics {
  unsigned rounds = 0;
  unsigned lateRounds = 0;  // took longer than the period
  unsigned reads = 0;       // driver reads (a range's block reads each count)
  unsigned failures = 0;
  unsigned retries = 0;  // further attempts the driver made
  unsigned reopens = 0;  // the port closed and opened again
  double slowestMs = 0.0;
  std::string slowestGate;

  void CountRead(bool good, unsigned retriesOfRead, double ms, const std::string& gate);
  // "12 rounds (1 late), 24 reads, 2 failed (8.3%), 3 retries, slowest read 180.2 ms (DB10.DW6)"
  std::string Summary() const;
};

// The further attempts the driver made in a call, from its lines
// ("DoRead(), # of retries : N"); 0 when it logged none.
unsigned RetriesLogged(const std::vector<hostkit::LogLine>& lines);

// Whether the lines of a failed read say the PLC has no such block: the
// block lookup came back empty in an attempt.
bool BlockMissing(const std::vector<hostkit::LogLine>& lines);

}  // namespace oxak7::cli
