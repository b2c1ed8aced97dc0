/*
 * Turns a station's gates and word ranges into block reads for each poll group, and prices those
 * reads in milliseconds of line time. TimingOf derives the time of one character from the
 * station's line settings, and ReadWireMs prices a read from the fixed character counts in the
 * header plus two characters a word. Coalesce merges sorted spans of one data block while the
 * merged read costs no more than the two reads it replaces. OneReadPerGate gives the unmerged cost
 * for comparison. PlanStation runs both for each configured group, and DescribePlan renders the
 * result as text.
 */
#include "poll_plan.h"

#include <algorithm>
#include <cstdio>

namespace oxak7::gateway {

// Only characterMs is set here; the turnaround and frame gap stay zero, so reads are priced by
// characters alone. At the default 9600 baud with 8 data bits, one parity bit and one stop bit, a
// character is 1 + 8 + 1 + 1 = 11 bits, which is 11 * 1000 / 9600 ≈ 1.146 ms.
LineTiming TimingOf(const StationConfig& station) {
  const double baud = station.baud != 0 ? station.baud : 9600;
  const double dataBits = station.dataBits != 0 ? station.dataBits : 8;
  // Any parity text other than "none" counts one bit, the empty text included; any stop-bit text
  // other than "2" or "1.5" counts one.
  const double parityBits = (station.parity.empty() || station.parity != "none") ? 1 : 0;
  const double stopBits = station.stopBits == "2" ? 2 : station.stopBits == "1.5" ? 1.5 : 1;
  LineTiming timing;
  timing.characterMs = (1 + dataBits + parityBits + stopBits) * 1000.0 / baud;
  return timing;
}

// A read of 10 words is 46 + 40 + 2 * 10 = 106 characters.
int ReadCharacters(int words) { return kLookupCharacters + kReadFixedCharacters + kCharactersPerWord * words; }

double ReadWireMs(int words, const LineTiming& timing) {
  return ReadCharacters(words) * timing.characterMs + kMasterFramesPerRead * timing.frameGapMs +
         kRepliesPerRead * timing.turnaroundMs;
}

namespace {

// Equal addresses keep their input order, and PlanStation puts gates before ranges. Coalesce
// depends on this sort: within a block each span starts at or after the current read's first word.
void SortSpans(std::vector<GateSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const GateSpan& a, const GateSpan& b) { return a.db != b.db ? a.db < b.db : a.word < b.word; });
}

}  // namespace

std::vector<PlannedRead> Coalesce(std::vector<GateSpan> spans, const LineTiming& timing) {
  SortSpans(spans);
  std::vector<PlannedRead> reads;
  for (const auto& span : spans) {
    if (!reads.empty() && reads.back().db == span.db) {
      PlannedRead& current = reads.back();
      // Taking the larger end keeps a span that lies wholly inside the current read from shrinking
      // it.
      const int end = std::max(current.word + current.count, span.word + span.words);
      const int joined = end - current.word;
      // Every read carries the same fixed cost, so the test passes when the words between the two
      // cost no more than one fixed part. With character time alone that is up to 43 gap words.
      // For example, take a read of words 0-1 and a 2-word span at word 40: joined is 42, and 42 ≤
      // 2 + 2 + 43, so they merge. At word 50, joined is 52 and they stay apart. Overlapping spans
      // always merge within the block limit.
      if (joined <= s5data::kMaxBlockWords &&
          ReadWireMs(joined, timing) <= ReadWireMs(current.count, timing) + ReadWireMs(span.words, timing)) {
        current.count = joined;
        if (span.range >= 0) {
          current.ranges.push_back(span.range);
        } else {
          current.gates.push_back(span.gate);
        }
        continue;
      }
    }
    // A new read starts for a new block or a declined merge; the span's index goes to ranges or
    // gates depending on the sign of range.
    if (span.range >= 0) {
      reads.push_back(PlannedRead{span.db, span.word, span.words, {}, {span.range}});
    } else {
      reads.push_back(PlannedRead{span.db, span.word, span.words, {span.gate}, {}});
    }
  }
  return reads;
}

// Uses the same sort as Coalesce but never merges, so its WireMs is the cost of reading every gate
// and range on its own.
std::vector<PlannedRead> OneReadPerGate(std::vector<GateSpan> spans) {
  SortSpans(spans);
  std::vector<PlannedRead> reads;
  reads.reserve(spans.size());
  for (const auto& span : spans) {
    if (span.range >= 0) {
      reads.push_back(PlannedRead{span.db, span.word, span.words, {}, {span.range}});
    } else {
      reads.push_back(PlannedRead{span.db, span.word, span.words, {span.gate}, {}});
    }
  }
  return reads;
}

double WireMs(const std::vector<PlannedRead>& reads, const LineTiming& timing) {
  double ms = 0.0;
  for (const auto& read : reads) ms += ReadWireMs(read.count, timing);
  return ms;
}

// Groups are taken in configuration order. leftOut and rangesLeftOut may be shorter than the
// lists, or empty; an entry without a flag is read.
StationPlan PlanStation(const StationConfig& station, const GatewayConfig& config, const std::vector<bool>& leftOut,
                        const std::vector<bool>& rangesLeftOut) {
  StationPlan plan;
  plan.station = station.name;
  plan.timing = TimingOf(station);
  for (const auto& group : config.groups) {
    std::vector<GateSpan> spans;
    for (std::size_t i = 0; i < station.gates.size(); ++i) {
      const GateConfig& gate = station.gates[i];
      if (gate.group != group.name || (i < leftOut.size() && leftOut[i])) continue;
      spans.push_back(GateSpan{gate.address.db, gate.address.word, gate.format.Words(), static_cast<int>(i)});
    }
    // Gates are pushed before ranges, so the size at this point is the gate count, and the
    // remainder becomes rangeCount.
    const int gateCount = static_cast<int>(spans.size());
    for (std::size_t i = 0; i < station.wordRanges.size(); ++i) {
      const WordRangeConfig& range = station.wordRanges[i];
      if (range.group != group.name || (i < rangesLeftOut.size() && rangesLeftOut[i])) continue;
      spans.push_back(GateSpan{range.db, range.word, range.count, 0, static_cast<int>(i)});
    }
    // A group with nothing to read gets no GroupPlan, so indices into plan.groups need not match
    // config.groups.
    if (spans.empty()) continue;
    GroupPlan groupPlan;
    groupPlan.group = group.name;
    groupPlan.periodSeconds = group.periodSeconds;
    groupPlan.gateCount = gateCount;
    groupPlan.rangeCount = static_cast<int>(spans.size()) - gateCount;
    // This must come before the move on the next line, which empties spans.
    groupPlan.separateWireMs = WireMs(OneReadPerGate(spans), plan.timing);
    groupPlan.reads = Coalesce(std::move(spans), plan.timing);
    groupPlan.wireMs = WireMs(groupPlan.reads, plan.timing);
    plan.groups.push_back(std::move(groupPlan));
  }
  return plan;
}

// Each formatted line goes through a 512-character buffer, and snprintf cuts anything longer. Gate
// names and ranges are appended to text directly and are never cut. The temporary string holding
// the range count lives until the snprintf call ends, so its c_str stays valid there.
std::string DescribePlan(const StationConfig& station, const StationPlan& plan) {
  char line[512];
  std::string text;
  std::snprintf(line, sizeof line, "station %s on %s: %.3f ms a character\n", station.name.c_str(),
                station.port.c_str(), plan.timing.characterMs);
  text += line;
  for (const auto& group : plan.groups) {
    std::snprintf(line, sizeof line,
                  "  group %s every %g s: %d gates%s in %zu reads, %.1f ms on the wire a round "
                  "(one read per gate: %.1f ms)%s\n",
                  group.group.c_str(), group.periodSeconds, group.gateCount,
                  group.rangeCount == 0 ? "" : (" and " + std::to_string(group.rangeCount) + " word ranges").c_str(),
                  group.reads.size(), group.wireMs, group.separateWireMs,
                  group.wireMs > group.periodSeconds * 1000.0 ? " -- longer than the period: rounds will overrun" : "");
    text += line;
    for (const auto& read : group.reads) {
      // The word span is inclusive: a read of 4 words from word 10 prints 10-13.
      std::snprintf(line, sizeof line, "    DB%d words %d-%d (%d words):", read.db, read.word,
                    read.word + read.count - 1, read.count);
      text += line;
      for (const int gate : read.gates) text += " " + station.gates[static_cast<std::size_t>(gate)].name;
      for (const int index : read.ranges) {
        const WordRangeConfig& range = station.wordRanges[static_cast<std::size_t>(index)];
        text += " words " + std::to_string(range.word) + "-" + std::to_string(range.word + range.count - 1);
      }
      text += "\n";
    }
  }
  return text;
}

}  // namespace oxak7::gateway
