/*
 * Counts watch's reads into PollStatistics and scans the driver's log lines for retries and for a
 * missing block; Summary turns the counts into one line.
 */
#include "poll_statistics.h"

#include <cstdio>
#include <cstdlib>

namespace oxak7::cli {

void PollStatistics::CountRead(bool good, unsigned retriesOfRead, double ms, const std::string& gate) {
  ++reads;
  if (!good) ++failures;
  retries += retriesOfRead;
  // reads == 1 makes the first read the slowest so far even when it took 0 ms, so its gate is
  // recorded.
  if (ms > slowestMs || reads == 1) {
    slowestMs = ms;
    slowestGate = gate;
  }
}

std::string PollStatistics::Summary() const {
  char text[256];
  // No reads gives 0% instead of a division by zero; 2 failures in 24 reads gives 8.3%.
  const double failedShare = reads == 0 ? 0.0 : 100.0 * failures / reads;
  std::snprintf(text, sizeof text, "%u %s", rounds, rounds == 1 ? "round" : "rounds");
  std::string summary = text;
  if (lateRounds != 0) summary += " (" + std::to_string(lateRounds) + " late)";
  std::snprintf(text, sizeof text, ", %u %s, %u failed (%.1f%%), %u %s", reads, reads == 1 ? "read" : "reads", failures,
                failedShare, retries, retries == 1 ? "retry" : "retries");
  summary += text;
  if (reopens != 0) summary += ", port reopened " + std::to_string(reopens) + (reopens == 1 ? " time" : " times");
  if (reads != 0) {
    std::snprintf(text, sizeof text, ", slowest read %.1f ms (%s)", slowestMs, slowestGate.c_str());
    summary += text;
  }
  return summary;
}

unsigned RetriesLogged(const std::vector<hostkit::LogLine>& lines) {
  static constexpr std::string_view kRetries = "# of retries : ";
  unsigned retries = 0;
  for (const auto& line : lines) {
    const auto at = line.text.find(kRetries);
    if (at != std::string::npos)
      retries += static_cast<unsigned>(std::strtoul(line.text.c_str() + at + kRetries.size(), nullptr, 10));
  }
  return retries;
}

bool BlockMissing(const std::vector<hostkit::LogLine>& lines) {
  for (const auto& line : lines) {
    if (line.text.find("ReadDBAddr() wrong reply(0) #5") != std::string::npos) return true;
  }
  return false;
}

}  // namespace oxak7::cli
