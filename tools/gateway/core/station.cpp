/*
 * Runs one station on its own thread: a loop that serves a pending release, then up to two queued
 * writes, then what the poller has due, publishes the snapshot, and sleeps on the write queue
 * until the poller's next work. Other threads reach it only through Submit, which pushes onto the
 * queue, and RequestRelease, which leaves the request under a mutex and sets an atomic flag for
 * ServeRelease to pick up. Stop closes writes, joins the thread, then answers once more any
 * release asked for meanwhile.
 */
#include "station.h"

#include "log.h"
#include "value_text.h"
#include "word_write.h"
#include "write_executor.h"

namespace oxak7::gateway {
namespace {

// Writes served between two reads of a round, and between two rounds.
constexpr std::size_t kWritesBetweenReads = 2;

// The log's "before -> after" text, with "?" on a side whose value is unknown, such as "? -> 20
// bar".
std::string OldToNew(const GateConfig& gate, const WriteOutcome& outcome) {
  const std::string now = outcome.plcKnown ? ValueForPeople(gate, outcome.gate) : "?";
  return (outcome.hadBefore ? ValueForPeople(gate, outcome.before) : std::string("?")) + " -> " + now;
}

}  // namespace

Station::Station(const GatewayConfig& config, const StationConfig& station, const hostkit::DriverLibrary& driver,
                 GatewayState& state)
    : config_(config),
      station_(station),
      driver_(driver, station.number),
      state_(state),
      poller_(config, station, driver_),
      writes_(static_cast<std::size_t>(station.writeQueue)) {}

Station::~Station() { Stop(); }

void Station::Start() {
  Share();
  thread_ = std::thread([this] { Run(); });
}

void Station::CloseWrites() {
  writesClosed_ = true;
  writes_.Close();
  // Whoever asked for a release that did not happen hears why.
  std::function<void(const std::string&)> answer;
  {
    std::lock_guard lock(releaseMutex_);
    // The answer is taken under the lock but called after it, so no callback runs while
    // releaseMutex_ is held.
    answer = std::exchange(releaseAnswer_, nullptr);
    releaseMinutes_.reset();
  }
  if (answer) answer("gateway stopping");
}

void Station::Stop() {
  stop_ = true;
  CloseWrites();
  if (thread_.joinable()) thread_.join();
  CloseWrites();  // a release asked for while the thread ended
}

Clock::time_point Station::WriteDeadline() const {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(station_.writeTimeoutSeconds));
}

void Station::Submit(WriteOrder order) {
  // A zero deadline means the caller set none, so the station's write timeout counts from now.
  if (order.deadline == Clock::time_point{}) order.deadline = WriteDeadline();
  writes_.Push(std::move(order), Clock::now());
}

void Station::RequestRelease(double minutes, std::function<void(const std::string&)> answer) {
  std::function<void(const std::string&)> superseded;
  {
    std::lock_guard lock(releaseMutex_);
    if (writesClosed_) {
      if (answer) answer("gateway stopping");
      return;
    }
    // A newer request replaces a pending one; the replaced caller is answered after the lock is
    // released.
    superseded = std::exchange(releaseAnswer_, std::move(answer));
    releaseMinutes_ = minutes;
    releaseAsked_ = true;
  }
  if (superseded) superseded("superseded by a later request");
  // Wakes the thread's wait so the request is served before the next round is due.
  writes_.Notify();
}

void Station::ServeRelease() {
  // The flag is cleared before the request is read, so a request made meanwhile sets it again and
  // is served on the next call.
  if (!releaseAsked_.exchange(false)) return;
  std::optional<double> minutes;
  std::function<void(const std::string&)> answer;
  {
    std::lock_guard lock(releaseMutex_);
    minutes = std::exchange(releaseMinutes_, std::nullopt);
    answer = std::exchange(releaseAnswer_, nullptr);
  }
  // No minutes left: CloseWrites already cleared the request and answered its caller.
  if (!minutes) return;
  std::string error;
  const auto now = Clock::now();
  // Zero or fewer minutes take the port back, and only when it is released; otherwise the caller
  // gets an empty answer.
  if (*minutes <= 0) {
    if (poller_.Released()) poller_.EndRelease(now);
  } else {
    // The span goes to the poller on both clocks; 2.5 minutes is 150 s from now.
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*minutes * 60.0));
    const auto until = WallClock::now() + std::chrono::duration_cast<WallClock::duration>(span);
    if (poller_.Release(until, now + span, error)) {
      Log(Priority::kNotice, "station " + station_.name + ": port " + station_.port + " released for " +
                                 NumberForPeople(*minutes) + " min");
    }
  }
  Share();
  if (answer) answer(error);
}

void Station::ServeWrites(std::size_t most) {
  for (std::size_t served = 0; served < most; ++served) {
    std::optional<WriteOrder> order = writes_.Take(Clock::now());
    if (!order) return;
    if (order->words) {
      ServeWordWrite(*order);
      continue;
    }
    const WriteOutcome outcome = ExecuteWrite(station_, poller_, *order);
    StationCounters& counters = poller_.Snapshot().counters;
    const int index = poller_.GateIndex(order->gate);
    const std::string who = "station " + station_.name + ": write to gate '" + order->gate + "' from " + order->origin;
    if (outcome.ok) {
      ++counters.writes;
      Log(Priority::kInfo, who + " done: " + order->requestText + " (" +
                               OldToNew(station_.gates[static_cast<std::size_t>(index)], outcome) + ")");
    } else {
      ++counters.writesRefused;
      Log(Priority::kWarning, who + " refused: " + outcome.error);
    }
    // Published before the caller is answered, so the answer never comes ahead of the state it
    // reports.
    Share();
    if (order->answer) order->answer(outcome);
  }
}

void Station::ServeWordWrite(const WriteOrder& order) {
  const WriteOutcome outcome = ExecuteWordWrite(station_, poller_, order);
  StationCounters& counters = poller_.Snapshot().counters;
  const std::string who = "station " + station_.name + ": write to " +
                          WordsText(order.words->db, order.words->word, static_cast<int>(order.words->words.size())) +
                          " from " + order.origin;
  if (outcome.ok) {
    ++counters.writes;
    Log(Priority::kInfo, who + " done: " + order.requestText);
  } else {
    ++counters.writesRefused;
    Log(Priority::kWarning, who + " refused: " + outcome.error);
  }
  Share();
  if (order.answer) order.answer(outcome);
}

void Station::Share() {
  StationSnapshot& snapshot = poller_.Snapshot();
  snapshot.writesQueued = writes_.Size();
  snapshot.counters.writesExpired = writes_.Expired();
  snapshot.counters.writesDuplicate = writes_.Duplicates();
  state_.Update(snapshot);
}

void Station::Run() {
  poller_.Open(Clock::now());
  Share();
  const auto stopping = [this] { return stop_.load(); };
  const auto betweenReads = [this] {
    ServeRelease();
    // While the port is released, queued writes wait between reads.
    if (!poller_.Released()) ServeWrites(kWritesBetweenReads);
    Share();
  };
  while (!stop_) {
    ServeRelease();
    ServeWrites(kWritesBetweenReads);
    poller_.RunDue(Clock::now(), betweenReads, stopping);
    Share();
    // Nothing else runs here: while the broker or the page is away this
    // thread sleeps until its next round, a write or a request.
    writes_.WaitUntil(poller_.NextWork(), [this] { return stop_.load() || releaseAsked_.load(); });
  }
  // Once the loop ends the condition is set to stopped and published, so outputs show the station
  // offline.
  poller_.Snapshot().condition = StationCondition::kStopped;
  Share();
}

}  // namespace oxak7::gateway
