// The poll plan: which block reads serve the gates of one station's poll
// group, chosen by what each read costs on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

namespace oxak7::gateway {

// What one character and the pauses of the dialogue cost on a line.
struct LineTiming {
  double characterMs = 0.0;   // one character frame: start, data, parity, stop bits
  double turnaroundMs = 0.0;  // the PLC's pause before each of its replies
  double frameGapMs = 0.0;    // the driver's pause before each frame it sends
};
// The timing of a line of `baud` with the given character frame (the
// driver's defaults, 9600 8E1, where the station leaves them out).
LineTiming TimingOf(const StationConfig& station);

// Every read of the driver is two dialogues: the lookup of the data block's
// start address, then the read of the words. Counted in characters on the
// line, both directions, DLE doubling left out (the data decide it):
//   lookup: the driver sends STX, the function, its 2-byte request, DLE EOT
//           and six DLE ACKs (18 characters in 10 frames); the PLC answers
//           DLE ACK, STX, SYN DLE ETX, DLE ACK STX, 13 bytes of block header
//           and address with DLE ETX, STX, DC2 DLE ETX (28 characters in 8
//           replies).
//   read:   the driver sends the same frames with a 4-byte request of first
//           and last address (20 characters in 10 frames); the PLC answers
//           as above with 5 zero bytes and the words, 2 characters each,
//           in place of the header (20 + 2n characters in 8 replies).
// So a read of n words costs 86 + 2n characters, 20 frame gaps and 16
// turnarounds: a read of one more word costs 2 characters, a read of its
// own 88. Coalescing gates into one block pays as long as the words read in
// between cost less than the fixed part of the read they save.
inline constexpr int kLookupCharacters = 46;
inline constexpr int kReadFixedCharacters = 40;
inline constexpr int kCharactersPerWord = 2;
inline constexpr int kMasterFramesPerRead = 20;
inline constexpr int kRepliesPerRead = 16;

int ReadCharacters(int words);
double ReadWireMs(int words, const LineTiming& timing);

// The words one gate (or one range of words) needs.
struct GateSpan {
  int db = 0;
  int word = 0;
  int words = 1;
  int gate = 0;    // index into the station's gates, when `range` is -1
  int range = -1;  // index into the station's word ranges
};

struct PlannedRead {
  int db = 0;
  int word = 0;             // first word
  int count = 0;            // words
  std::vector<int> gates;   // indices into the station's gates, in address order
  std::vector<int> ranges;  // indices into the station's word ranges
};

// Joins spans of one data block into block reads wherever one read costs
// no more wire time than two, never beyond s5data::kMaxBlockWords words.
std::vector<PlannedRead> Coalesce(std::vector<GateSpan> spans, const LineTiming& timing);
// One read per gate, for comparison.
std::vector<PlannedRead> OneReadPerGate(std::vector<GateSpan> spans);
double WireMs(const std::vector<PlannedRead>& reads, const LineTiming& timing);

struct GroupPlan {
  std::string group;
  double periodSeconds = 0.0;
  std::vector<PlannedRead> reads;
  double wireMs = 0.0;          // all reads of one round
  double separateWireMs = 0.0;  // the same gates read one by one
  int gateCount = 0;
  int rangeCount = 0;  // word ranges
};

struct StationPlan {
  std::string station;
  LineTiming timing;
  std::vector<GroupPlan> groups;  // in the order of [groups], only those with gates
};

// A poll group's rounds start on the grid of its period. After a round
// that began at `scheduled` and ended at `end`, the next start is the first
// point of the grid after `end`; each point passed over is an overrun.
template <typename TimePoint, typename Duration>
TimePoint NextRoundStart(TimePoint scheduled, Duration period, TimePoint end, std::uint64_t& overruns) {
  TimePoint next = scheduled + period;
  while (next <= end) {
    ++overruns;
    next += period;
  }
  return next;
}

// `leftOut` marks gates not to read (their address was refused),
// `rangesLeftOut` the same of word ranges.
StationPlan PlanStation(const StationConfig& station, const GatewayConfig& config,
                        const std::vector<bool>& leftOut = {}, const std::vector<bool>& rangesLeftOut = {});
// The plan as `--check` prints it.
std::string DescribePlan(const StationConfig& station, const StationPlan& plan);

}  // namespace oxak7::gateway
