#include "driver_lines.h"

#include <cstdlib>

#include "log.h"

namespace oxak7::gateway {
namespace {

constexpr char kRetriesLine[] = "DoRead(), # of retries : ";
// The lookup answered with an empty header: no such block in the PLC.
constexpr char kNoBlockLine[] = "ReadDBAddr() wrong reply(0) #5";
// The block's length, from the lookup, ends before the words asked for.
constexpr char kPastEndLine[] = "lies past the end of the block";
// The driver's level for its failures; lower levels are its traces.
constexpr int kDriverFailureLevel = 32;

}  // namespace

std::vector<hostkit::LogLine> TakeDriverLines(hostkit::Station& driver, const std::string& station, int logLevel,
                                              StationCounters& counters) {
  std::vector<hostkit::LogLine> lines = driver.Log().Take();
  for (const auto& line : lines) {
    const auto at = line.text.find(kRetriesLine);
    if (at != std::string::npos)
      counters.retries += std::strtoul(line.text.c_str() + at + sizeof kRetriesLine - 1, nullptr, 10);
    if (line.level >= logLevel) {
      Log(line.level >= kDriverFailureLevel ? Priority::kWarning : Priority::kDebug,
          "station " + station + ": driver: " + line.text);
    }
  }
  return lines;
}

std::string AddressRefusal(const std::vector<hostkit::LogLine>& lines, int db) {
  for (const auto& line : lines) {
    if (line.text.find(kNoBlockLine) != std::string::npos) return "DB " + std::to_string(db) + " is not in the PLC";
    const auto at = line.text.find(kPastEndLine);
    if (at != std::string::npos) {
      // "OXAK7> DoRead() DB10 word 9 lies past the end of the block (6 words)": the part from "DB".
      const auto from = line.text.rfind("DB", at);
      return from == std::string::npos ? line.text : line.text.substr(from);
    }
  }
  return {};
}

}  // namespace oxak7::gateway
