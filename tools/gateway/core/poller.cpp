/*
 * Drives one station's polling through the driver. It opens the port and checks gate addresses,
 * runs the poll plan's rounds group by group on each group's time grid, and writes the words read
 * into the snapshot's gates and word ranges. When the PLC stops answering it closes the port and
 * reopens it with a growing pause. Open sets the groups' first due times; after that NextWork says
 * when to call RunDue, and each RunDue call does at most one step: end a release, try a reopen, or
 * run one group's round. The flag refused_ (the PLC refused the address) removes a gate from the
 * plan until the periodic recheck. The flag accepted_ (the driver refused the address at Open)
 * leaves the gate in its block reads, but its value is never decoded.
 */
#include "poller.h"

#include <algorithm>
#include <map>

#include "driver_lines.h"
#include "log.h"
#include "s5data/address.h"
#include "value_text.h"

namespace oxak7::gateway {
namespace {

using Seconds = std::chrono::duration<double>;

// duration_cast truncates to the clock's tick.
Clock::duration Span(double seconds) { return std::chrono::duration_cast<Clock::duration>(Seconds(seconds)); }

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The driver counts read time-outs in units of 10 ms.
std::int32_t TimeoutUnits(unsigned ms) { return static_cast<std::int32_t>(std::max(1U, (ms + 9) / 10)); }

// A PLC may get a data block loaded later: refused addresses are tried again this often.
constexpr double kRecheckRefusedSeconds = 600.0;

constexpr char kNoAnswer[] = "no answer from the PLC";

}  // namespace

// Starts from the driver's defaults and overrides only what the station sets. A zero baud or zero
// data bits, an unknown parity name, or a stop-bit text other than "1", "1.5" or "2" keeps the
// default. The parity code is the name's index in kParities, e.g. "even" gives 2.
LineSettings LineOf(const StationConfig& station, const DriverInfo& info) {
  LineSettings line = hostkit::DefaultLine(info);
  if (station.baud != 0) line.baudRate = static_cast<std::uint16_t>(station.baud);
  if (station.dataBits != 0) line.dataBits = static_cast<std::uint16_t>(station.dataBits);
  static const char* const kParities[] = {"none", "odd", "even", "mark", "space"};
  for (std::uint16_t code = 0; code < 5; ++code) {
    if (station.parity == kParities[code]) line.parity = code;
  }
  if (station.stopBits == "1") line.stopBits = 0;
  if (station.stopBits == "1.5") line.stopBits = 1;
  if (station.stopBits == "2") line.stopBits = 2;
  return line;
}

// The plan is built with no gates or ranges left out: every gate starts accepted and nothing is
// refused. Snapshot entries start as not read yet, and range words start as zero with bad quality.
Poller::Poller(const GatewayConfig& config, const StationConfig& station, hostkit::Station& driver)
    : config_(config),
      station_(station),
      driver_(driver),
      plan_(PlanStation(station, config)),
      accepted_(station.gates.size(), true),
      refused_(station.gates.size(), false),
      rangesRefused_(station.wordRanges.size(), false) {
  for (const auto& gate : station.gates) {
    GateSnapshot snapshot;
    snapshot.name = gate.name;
    snapshot.address = gate.addressText;
    snapshot.format = gate.format.Name();
    snapshot.writable = gate.writable;
    snapshot.problem = kNotReadYet;
    snapshot_.gates.push_back(snapshot);
  }
  for (const auto& range : station.wordRanges) {
    WordRangeSnapshot snapshot;
    snapshot.db = range.db;
    snapshot.word = range.word;
    snapshot.writable = range.writable;
    snapshot.words.assign(static_cast<std::size_t>(range.count), 0);
    snapshot.quality.assign(static_cast<std::size_t>(range.count), Quality::kBad);
    snapshot.problem = kNotReadYet;
    snapshot_.ranges.push_back(snapshot);
  }
  for (std::size_t i = 0; i < plan_.groups.size(); ++i) {
    const GroupPlan& group = plan_.groups[i];
    // The due time stays default-constructed until Open or a reopen sets it to the current time.
    groups_.push_back(
        GroupRuntime{i, {}, std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(group.periodSeconds))});
    // Adds each group's milliseconds on the wire per second: 150 ms every 0.5 s adds 300.
    wireMsPerSecond_ += group.wireMs / group.periodSeconds;
  }
  snapshot_.name = station.name;
  snapshot_.port = station.port;
  reopenPause_ = station.reopenMinSeconds;
}

// Returns the lines as well as passing them on, so Read can look in them for an address refusal.
std::vector<hostkit::LogLine> Poller::DriverLines() {
  return TakeDriverLines(driver_, station_.name, config_.driverLogLevel, snapshot_.counters);
}

// Returns the first gate with that name, or -1 if none has it.
int Poller::GateIndex(const std::string& name) const {
  for (std::size_t i = 0; i < station_.gates.size(); ++i) {
    if (station_.gates[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The reason is always stored, but a log entry is written only when the condition changes, and
// only for online and no answer.
void Poller::SetCondition(StationCondition condition, const std::string& reason) {
  const bool changed = snapshot_.condition != condition;
  snapshot_.condition = condition;
  snapshot_.reason = reason;
  if (!changed) return;
  if (condition == StationCondition::kOnline) {
    Log(Priority::kInfo, "station " + station_.name + ": the PLC answers");
  } else if (condition == StationCondition::kNoAnswer) {
    Log(Priority::kWarning, "station " + station_.name + ": " + reason);
  }
}

// When resolution fails, the error is kept in portProblem_ for SayWhyThePortIsClosed, and the
// configured name, cut to 11 characters, goes to the driver instead; substr leaves shorter names
// whole.
std::string Poller::DriverPortName() {
  const hostkit::DriverPortName resolved = hostkit::ResolveDriverPortName(station_.port);
  if (!resolved.ok()) {
    portProblem_ = resolved.error;
    return station_.port.substr(0, 11);
  }
  portProblem_.clear();
  return resolved.name;
}

// Repeats are suppressed by comparing the whole message with the last one. TryReopen clears the
// last message on success, so a later failure is logged again. The pause quoted is reopenPause_ as
// it stands at the call.
void Poller::SayWhyThePortIsClosed(const char* what) {
  // Asked only while the port is closed here: the diagnosis opens it briefly.
  const std::string cause = portProblem_.empty() ? hostkit::DiagnosePort(driverPort_, line_) : portProblem_;
  const std::string said = std::string(what) + (cause.empty() ? "" : ": " + cause);
  if (said == lastPortProblem_) return;
  lastPortProblem_ = said;
  Log(Priority::kWarning,
      "station " + station_.name + ": " + said + "; trying again in " + NumberForPeople(reopenPause_) + " s");
}

void Poller::Open(Clock::time_point now) {
  const DriverInfo info = driver_.Info();
  line_ = LineOf(station_, info);
  driverPort_ = DriverPortName();
  // Logged only when the port resolved to a different name.
  if (driverPort_ != station_.port && portProblem_.empty()) {
    Log(Priority::kInfo, "station " + station_.name + ": port " + station_.port + " is " + driverPort_);
  }
  // The address checks below run whether or not the port opened.
  const std::int32_t rc = driver_.ColdStart(driverPort_, TimeoutUnits(station_.timeoutMs), line_, true);
  DriverLines();
  // The host's address checks, as when it defines its gates.
  for (std::size_t i = 0; i < station_.gates.size(); ++i) {
    const GateConfig& gate = station_.gates[i];
    const std::string text = s5data::DriverText(gate.address);
    GateAddress answer{};
    const std::int32_t check = gate.format.Words() > 1 ? driver_.CheckBlock(text, gate.format.Words(), answer)
                                                       : driver_.CheckSingle(text, gate.format.bit ? 6 : 0, answer);
    DriverLines();
    if (check != OXA_DONE) {
      // accepted_ is not set back to true anywhere in this file. The gate's words are still read
      // with its block, but GateHolds and the unread markings skip it, so this problem text stays.
      accepted_[i] = false;
      snapshot_.gates[i].problem = "the driver refuses the address";
      Log(Priority::kError, "station " + station_.name + ": the driver refuses gate '" + gate.name + "' (" +
                                gate.addressText + "); it stays bad");
    }
  }
  // Every group is due now, so the first round runs at the next RunDue.
  for (auto& group : groups_) group.due = now;
  recheckRefusedAt_ = now + Span(kRecheckRefusedSeconds);
  if (rc == OXA_DONE) {
    portOpen_ = true;
    Log(Priority::kInfo, "station " + station_.name + ": port " + station_.port + " open");
    return;
  }
  portOpen_ = false;
  MarkAllUnread("the port cannot be opened");
  SetCondition(StationCondition::kReopening, "the port cannot be opened");
  // Opening retries after reopenPause_, which starts at the station's minimum.
  reopenAt_ = now + Span(reopenPause_);
  SayWhyThePortIsClosed(("cannot open port " + station_.port).c_str());
}

// With the port open, no groups and nothing refused, this returns time_point::max.
Clock::time_point Poller::NextWork() const {
  if (released_) return releaseEnds_;
  if (!portOpen_) return reopenAt_;
  Clock::time_point next = Clock::time_point::max();
  for (const auto& group : groups_) next = std::min(next, group.due);
  // With every gate of the station refused there is no round to wait for.
  if (AnyRefused()) next = std::min(next, recheckRefusedAt_);
  return next;
}

bool Poller::AnyRefused() const {
  return std::find(refused_.begin(), refused_.end(), true) != refused_.end() ||
         std::find(rangesRefused_.begin(), rangesRefused_.end(), true) != rangesRefused_.end();
}

void Poller::RunDue(Clock::time_point now, const std::function<void()>& betweenReads,
                    const std::function<bool()>& stopping) {
  if (released_) {
    if (now >= releaseEnds_) EndRelease(now);
    return;
  }
  if (!portOpen_) {
    if (now >= reopenAt_) TryReopen(now);
    return;
  }
  // Every 600 s all refusals are cleared and the plan is rebuilt, so refused addresses are read
  // again. An address that is still refused is flagged again by its first single read. The timer
  // is rearmed even when nothing was refused.
  if (now >= recheckRefusedAt_) {
    recheckRefusedAt_ = now + Span(kRecheckRefusedSeconds);
    if (AnyRefused()) {
      std::fill(refused_.begin(), refused_.end(), false);
      std::fill(rangesRefused_.begin(), rangesRefused_.end(), false);
      Replan();
    }
  }
  // The group most overdue first.
  auto next = std::min_element(groups_.begin(), groups_.end(),
                               [](const GroupRuntime& a, const GroupRuntime& b) { return a.due < b.due; });
  if (next != groups_.end() && now >= next->due) RunRound(*next, betweenReads, stopping);
}

void Poller::RunRound(GroupRuntime& group, const std::function<void()>& betweenReads,
                      const std::function<bool()>& stopping) {
  const Clock::time_point scheduled = group.due;
  const Clock::time_point start = Clock::now();
  bool anyDone = false;
  bool anyFailed = false;
  bool replan = false;
  // The round iterates its own copy of the reads, so it does not read plan_ while reads and
  // callbacks run.
  const std::vector<PlannedRead> reads = plan_.groups[group.plan].reads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // The port may have been handed to an engineer between two reads.
    if (stopping() || !portOpen_) break;
    switch (Read(reads[i])) {
      case ReadResult::kDone: anyDone = true; break;
      case ReadResult::kRefused:
        // The PLC (or the block's length it told) refused an address: the
        // line is fine, only that gate is bad.
        anyDone = true;
        replan = true;
        // Read flags a refusal only on a read with exactly one gate or range. A shared read is
        // therefore retried one entry at a time, so that only the refused entries get flagged.
        if (reads[i].gates.size() + reads[i].ranges.size() > 1) ReadEachAlone(reads[i]);
        break;
      case ReadResult::kLineFailed:
        anyFailed = true;
        // The PLC did not answer: the values the round has still to read are
        // not vouched for either, from now on (a read that then succeeds
        // makes its gates good again).
        for (std::size_t j = i; j < reads.size(); ++j) MarkUnread(reads[j], kNoAnswer);
        // Nothing answered in this round so far: the station says so now,
        // not after the round's other reads have timed out too.
        if (!anyDone && snapshot_.condition == StationCondition::kOnline) {
          SetCondition(StationCondition::kNoAnswer, "no answer to a read");
        }
        // A PLC that did not answer the last round either is not asked for
        // every other block: one read tells.
        if (!anyDone && failedRounds_ > 0) {
          // Setting i to the size and then continuing makes ++i leave the loop and skips
          // betweenReads; the remaining reads were already marked unread above.
          i = reads.size();
          continue;
        }
        break;
    }
    betweenReads();
  }
  const Clock::time_point end = Clock::now();
  StationCounters& counters = snapshot_.counters;
  ++counters.rounds;
  counters.lastRoundMs = Ms(end - start);
  counters.maxRoundMs = std::max(counters.maxRoundMs, counters.lastRoundMs);
  // The next start comes from the scheduled time, not the end. With a scheduled time of 10 s, a
  // period of 1 s and an end at 12.3 s, the points 11 and 12 are passed over (two overruns) and
  // the next start is 13 s.
  group.due = NextRoundStart(scheduled, group.period, end, counters.overruns);
  // Last: the new plan replaces the groups, `group` with them.
  if (replan) Replan();
  // Released in the middle of the round: the release says what the station is.
  if (released_) return;
  // A refused read counts as done, so a round with only refusals still sets the station online. A
  // round that ran no read at all changes nothing here.
  if (anyFailed && !anyDone) {
    RoundFailed(end);
  } else if (anyDone) {
    failedRounds_ = 0;
    lineSilent_ = false;
    reopenPause_ = station_.reopenMinSeconds;
    SetCondition(StationCondition::kOnline, {});
  }
}

// Ignores due times and runs one round of each group in order, with no pause between reads. It
// stops once the port closes or stopping() is true; RunRound still moves each group's due time.
void Poller::RoundOfEveryGroup(const std::function<bool()>& stopping) {
  // Names are collected up front because a re-plan inside RunRound rebuilds groups_. A group the
  // re-plan dropped is then skipped.
  std::vector<std::string> names;
  for (const auto& group : groups_) names.push_back(plan_.groups[group.plan].group);
  for (const auto& name : names) {
    if (!portOpen_ || stopping()) return;
    // Looked up again each time: a refused address re-plans the groups.
    const auto group = std::find_if(groups_.begin(), groups_.end(), [&](const GroupRuntime& runtime) {
      return plan_.groups[runtime.plan].group == name;
    });
    if (group != groups_.end())
      RunRound(
          *group, [] {}, stopping);
  }
}

Poller::ReadResult Poller::Read(const PlannedRead& read) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(read.count), 0);
  const std::int32_t rc = driver_.ReadBlock(read.db, read.word, words);
  const auto lines = DriverLines();
  ++snapshot_.counters.reads;
  if (rc == OXA_DONE) {
    TakeWords(read, words);
    return ReadResult::kDone;
  }
  // The refusal is recognised from this read's driver lines for this block. Any other failure
  // counts as a line failure.
  const std::string refusal = AddressRefusal(lines, read.db);
  if (!refusal.empty()) {
    ++snapshot_.counters.refused;
    if (read.gates.size() == 1 && read.ranges.empty()) Refuse(read.gates.front(), refusal);
    if (read.ranges.size() == 1 && read.gates.empty()) RefuseRange(read.ranges.front(), refusal);
    return ReadResult::kRefused;
  }
  ++snapshot_.counters.failures;
  return ReadResult::kLineFailed;
}

// Reads each gate with its own words and each range with its own count. A success fills the entry,
// a refusal flags it through Read, and a line failure marks only that entry unread.
void Poller::ReadEachAlone(const PlannedRead& read) {
  for (const int index : read.gates) {
    const GateConfig& gate = station_.gates[static_cast<std::size_t>(index)];
    const PlannedRead alone{gate.address.db, gate.address.word, gate.format.Words(), {index}, {}};
    if (Read(alone) == ReadResult::kLineFailed) MarkUnread(alone, kNoAnswer);
  }
  for (const int index : read.ranges) {
    const WordRangeConfig& range = station_.wordRanges[static_cast<std::size_t>(index)];
    const PlannedRead alone{range.db, range.word, range.count, {}, {index}};
    if (Read(alone) == ReadResult::kLineFailed) MarkUnread(alone, kNoAnswer);
  }
}

void Poller::TakeWords(const PlannedRead& read, const std::vector<std::uint16_t>& words) {
  // All gates of one read share one wall-clock time.
  const auto readAt = WallClock::now();
  for (const int index : read.ranges) RangeHolds(index, read.word, words);
  for (const int index : read.gates) GateHolds(static_cast<std::size_t>(index), read.word, words, readAt);
}

void Poller::GateHolds(std::size_t at, int word, const std::vector<std::uint16_t>& words,
                       WallClock::time_point readAt) {
  if (!accepted_[at]) return;
  GateSnapshot& gate = snapshot_.gates[at];
  const GateConfig& config = station_.gates[at];
  // The gate's words sit at its offset in the read: a read from word 10 gives a gate at word 14
  // with 2 words the elements at 4 and 5. The gate must lie inside the read, which the plan and
  // WordsHeld ensure.
  const auto first = words.begin() + (config.address.word - word);
  const std::vector<std::uint16_t> own(first, first + config.format.Words());
  std::string error;
  GateValue value;
  if (!Decode(config.format, config.address.bit, own, value, error)) {
    // The log entry is written only when the problem is new. The old value and hasValue are kept;
    // only quality and problem change.
    if (gate.quality != Quality::kBad || gate.problem != error) {
      Log(Priority::kWarning, "station " + station_.name + ": gate '" + config.name + "': " + error);
    }
    gate.quality = Quality::kBad;
    gate.problem = error;
    return;
  }
  gate.value = value;
  // A bit gate's raw value is just that bit, 0 or 1.
  gate.raw = config.format.bit ? (own[0] >> config.address.bit) & 1U : RawOf(own);
  gate.hasValue = true;
  gate.quality = Quality::kGood;
  gate.problem.clear();
  gate.readAt = readAt;
}

// Words of one block from word onward update every non-refused range of that block (RangeHolds
// clips to the overlap) and every non-refused gate lying wholly inside. A gate that is only partly
// covered is left as it is.
void Poller::WordsHeld(int db, int word, const std::vector<std::uint16_t>& words) {
  const auto readAt = WallClock::now();
  const int end = word + static_cast<int>(words.size());
  for (std::size_t i = 0; i < station_.wordRanges.size(); ++i) {
    if (station_.wordRanges[i].db == db && !rangesRefused_[i]) RangeHolds(static_cast<int>(i), word, words);
  }
  for (std::size_t i = 0; i < station_.gates.size(); ++i) {
    const GateConfig& gate = station_.gates[i];
    if (refused_[i] || gate.address.db != db) continue;
    if (gate.address.word < word || gate.address.word + gate.format.Words() > end) continue;
    GateHolds(i, word, words, readAt);
  }
}

// Only flags and marks the gate; the plan changes when the caller re-plans, which RunRound does
// after its round. A log entry is written only for a new reason.
void Poller::Refuse(int index, const std::string& reason) {
  const auto at = static_cast<std::size_t>(index);
  refused_[at] = true;
  GateSnapshot& gate = snapshot_.gates[at];
  if (gate.problem != reason) {
    Log(Priority::kWarning, "station " + station_.name + ": gate '" + gate.name + "' (" + gate.address +
                                ") cannot be read: " + reason + "; left out of the poll plan");
  }
  gate.quality = Quality::kBad;
  gate.problem = reason;
}

namespace {

// Good words go stale, and bad ones stay bad so that never-read words don't look stale.
void MarkRangeUnread(WordRangeSnapshot& range, const std::string& why) {
  for (auto& quality : range.quality) quality = quality == Quality::kBad ? Quality::kBad : Quality::kStale;
  range.problem = why;
}

}  // namespace

void Poller::RefuseRange(int index, const std::string& reason) {
  const auto at = static_cast<std::size_t>(index);
  rangesRefused_[at] = true;
  WordRangeSnapshot& range = snapshot_.ranges[at];
  if (range.problem != reason) {
    Log(Priority::kWarning, "station " + station_.name + ": DB" + std::to_string(range.db) + " words " +
                                std::to_string(range.word) + "-" +
                                std::to_string(range.word + static_cast<int>(range.words.size()) - 1) +
                                " cannot be read: " + reason + "; left out of the poll plan");
  }
  std::fill(range.quality.begin(), range.quality.end(), Quality::kBad);
  range.problem = reason;
}

// The update is clipped to the overlap: for a range of words 20-29 and a read of 8 words from word
// 18, words 20-25 go good and the rest keep their state. The problem is cleared only once every
// word is good.
void Poller::RangeHolds(int index, int word, const std::vector<std::uint16_t>& words) {
  WordRangeSnapshot& range = snapshot_.ranges[static_cast<std::size_t>(index)];
  const int count = static_cast<int>(range.words.size());
  const int first = std::max(word, range.word);
  const int end = std::min(word + static_cast<int>(words.size()), range.word + count);
  for (int at = first; at < end; ++at) {
    range.words[static_cast<std::size_t>(at - range.word)] = words[static_cast<std::size_t>(at - word)];
    range.quality[static_cast<std::size_t>(at - range.word)] = Quality::kGood;
  }
  const bool allGood = std::all_of(range.quality.begin(), range.quality.end(),
                                   [](Quality quality) { return quality == Quality::kGood; });
  if (allGood) range.problem.clear();
}

// Refused and driver-refused gates, and refused ranges, are skipped so their refusal reasons
// remain. A gate that has a value goes stale; one never read stays bad.
void Poller::MarkUnread(const PlannedRead& read, const std::string& why) {
  for (const int index : read.ranges) {
    if (!rangesRefused_[static_cast<std::size_t>(index)])
      MarkRangeUnread(snapshot_.ranges[static_cast<std::size_t>(index)], why);
  }
  for (const int index : read.gates) {
    const auto at = static_cast<std::size_t>(index);
    if (refused_[at] || !accepted_[at]) continue;
    GateSnapshot& gate = snapshot_.gates[at];
    gate.quality = gate.hasValue ? Quality::kStale : Quality::kBad;
    gate.problem = why;
  }
}

void Poller::MarkAllUnread(const std::string& why) {
  for (std::size_t i = 0; i < snapshot_.ranges.size(); ++i) {
    if (!rangesRefused_[i]) MarkRangeUnread(snapshot_.ranges[i], why);
  }
  for (std::size_t i = 0; i < snapshot_.gates.size(); ++i) {
    if (refused_[i] || !accepted_[i]) continue;
    GateSnapshot& gate = snapshot_.gates[i];
    gate.quality = gate.hasValue ? Quality::kStale : Quality::kBad;
    gate.problem = why;
  }
}

// Marks every gate unread. Below the station's threshold it only reports no answer; at or beyond
// the threshold it closes the port. A threshold of 1 or less closes the port after the first
// failed round.
void Poller::RoundFailed(Clock::time_point now) {
  ++failedRounds_;
  const std::string rounds = std::to_string(failedRounds_) + (failedRounds_ == 1 ? " round" : " rounds in a row");
  // A round without any answer says the PLC is silent for every gate, also
  // for those of another poll group whose round has not come yet.
  MarkAllUnread(kNoAnswer);
  if (failedRounds_ < station_.failedRoundsBeforeReopen) {
    SetCondition(StationCondition::kNoAnswer, "no answer in " + rounds);
    return;
  }
  driver_.CloseCom();
  DriverLines();
  portOpen_ = false;
  // The wait uses the current pause; TryReopen doubles it afterwards.
  reopenAt_ = now + Span(reopenPause_);
  SetCondition(StationCondition::kReopening, "no answer in " + rounds);
  Log(Priority::kWarning, "station " + station_.name + ": no answer in " + rounds + "; port closed, reopening in " +
                              NumberForPeople(reopenPause_) + " s");
}

void Poller::TryReopen(Clock::time_point now) {
  // A re-plugged adapter may have come back under another kernel name: its
  // stable name is followed again at every reopening.
  const std::string name = DriverPortName();
  std::int32_t rc = OXA_NOT_DONE;
  if (name != driverPort_) {
    Log(Priority::kInfo,
        "station " + station_.name + ": port " + station_.port + " is now " + name + " (was " + driverPort_ + ")");
    driverPort_ = name;
    // A new name needs the driver's parameters changed along with the port; for the same name a
    // plain reopen is enough.
    rc = driver_.ChangeOxaParams(driverPort_, TimeoutUnits(station_.timeoutMs), line_);
  } else {
    rc = driver_.ReOpenCom();
  }
  DriverLines();
  // Every attempt is counted, including failed ones.
  ++snapshot_.counters.reopenings;
  // The pause grows until a round succeeds again.
  const double pause = reopenPause_;
  // The doubled pause applies to the attempt after next. With a minimum of 5 and a maximum of 60,
  // the waits are 5 (from RoundFailed), then 5, 10, 20, 40, 60, 60. The pause goes back to the
  // minimum only after a successful round or the end of a release.
  reopenPause_ = std::min(reopenPause_ * 2, station_.reopenMaxSeconds);
  if (rc == OXA_DONE) {
    portOpen_ = true;
    failedRounds_ = 0;
    lastPortProblem_.clear();
    Log(Priority::kInfo, "station " + station_.name + ": port " + station_.port + " reopened");
    // Every group is due at once after a reopen.
    for (auto& group : groups_) group.due = now;
    return;
  }
  reopenAt_ = now + Span(pause);
  SayWhyThePortIsClosed(("cannot reopen port " + station_.port).c_str());
}

// Always returns true and leaves error untouched. The port is closed and entries are marked unread
// only on the first call; later calls just move the end. While released, NextWork and RunDue wait
// only for releaseEnds_, and a running round stops at its next read because portOpen_ is false.
bool Poller::Release(WallClock::time_point until, Clock::time_point untilSteady, std::string& error) {
  (void)error;
  if (!released_) {
    driver_.CloseCom();
    DriverLines();
    portOpen_ = false;
    released_ = true;
    MarkAllUnread("the port is released to an engineer");
  }
  releaseEnds_ = untilSteady;
  snapshot_.releasedUntil = until;
  SetCondition(StationCondition::kReleased, "the port is handed to an engineer");
  return true;
}

// The pause is reset to the minimum and a reopen is tried at once; on failure TryReopen schedules
// the next attempt.
void Poller::EndRelease(Clock::time_point now) {
  if (!released_) return;
  released_ = false;
  snapshot_.releasedUntil.reset();
  Log(Priority::kNotice, "station " + station_.name + ": release ended; reopening the port");
  reopenPause_ = station_.reopenMinSeconds;
  SetCondition(StationCondition::kReopening, "the release ended");
  TryReopen(now);
}

// The condition changes only from online or starting, so a reopening or released condition is
// kept.
void Poller::LineWentSilent() {
  lineSilent_ = true;
  MarkAllUnread(kNoAnswer);
  if (snapshot_.condition == StationCondition::kOnline || snapshot_.condition == StationCondition::kStarting)
    SetCondition(StationCondition::kNoAnswer, "no answer to a write's exchange");
}

// Due times are carried over by group name, and a group new to the plan (e.g. one back after
// refusals were cleared) is due now. References into groups_ become invalid, which is why RunRound
// calls this last.
void Poller::Replan() {
  // Groups keep their schedule; a group whose every gate is left out drops away.
  std::map<std::string, Clock::time_point> dueOf;
  for (const auto& group : groups_) dueOf[plan_.groups[group.plan].group] = group.due;
  plan_ = PlanStation(station_, config_, refused_, rangesRefused_);
  std::vector<GroupRuntime> groups;
  for (std::size_t i = 0; i < plan_.groups.size(); ++i) {
    const auto kept = dueOf.find(plan_.groups[i].group);
    groups.push_back(
        GroupRuntime{i, kept == dueOf.end() ? Clock::now() : kept->second,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(plan_.groups[i].periodSeconds))});
  }
  groups_ = std::move(groups);
}

}  // namespace oxak7::gateway
