#include "buffer_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "log.h"

namespace oxak7::gateway {

BufferedChange ChangeOf(const std::string& station, const GateSnapshot& gate, WallClock::time_point seenAt) {
  BufferedChange change;
  change.station = station;
  change.gate = gate.name;
  change.readAt = gate.hasValue ? gate.readAt : seenAt;
  change.hasValue = gate.hasValue;
  change.value = gate.value;
  change.raw = gate.raw;
  change.quality = gate.quality;
  change.problem = gate.problem;
  return change;
}

GateSnapshot SnapshotOf(const BufferedChange& change) {
  GateSnapshot gate;
  gate.name = change.gate;
  gate.hasValue = change.hasValue;
  gate.value = change.value;
  gate.raw = change.raw;
  gate.quality = change.quality;
  gate.problem = change.problem;
  gate.readAt = change.readAt;
  return gate;
}
namespace {

using Seconds = std::chrono::duration<double>;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS queue(id INTEGER PRIMARY KEY, sink TEXT NOT NULL, station TEXT NOT NULL,"
    " UNIQUE(sink, station));"
    "CREATE TABLE IF NOT EXISTS gate(id INTEGER PRIMARY KEY, queue INTEGER NOT NULL, name TEXT NOT NULL,"
    " UNIQUE(queue, name));"
    // Rows in the order the changes were seen (the id); `at` in ms since 1970.
    "CREATE TABLE IF NOT EXISTS change(id INTEGER PRIMARY KEY, queue INTEGER NOT NULL, gate INTEGER NOT NULL,"
    " at INTEGER NOT NULL, value, raw INTEGER NOT NULL, quality INTEGER NOT NULL, problem TEXT);"
    // A sink's replay reads its queue in id order while the writer adds and
    // deletes under the same lock: without this it scans the whole table.
    "CREATE INDEX IF NOT EXISTS change_by_queue ON change(queue, id);"
    "CREATE TABLE IF NOT EXISTS counter(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;";

constexpr char kDroppedCounter[] = "buffer.dropped";
constexpr std::size_t kMostPerTransaction = 20000;
constexpr auto kOpenRetry = std::chrono::seconds(5);
constexpr auto kWriteRetry = std::chrono::seconds(1);

std::int64_t Millis(WallClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

WallClock::time_point FromMillis(std::int64_t ms) {
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::milliseconds(ms)));
}

// The primary code of an extended one says what kind of trouble it is.
std::string Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool NoRoom(int code) { return (code & 0xFF) == SQLITE_FULL; }
bool Damaged(int code) { return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB; }

}  // namespace

BufferStore::BufferStore(Options options) : options_(std::move(options)) {}

BufferStore::~BufferStore() { Stop(); }

void BufferStore::Start(Reporter reporter) {
  reporter_ = std::move(reporter);
  {
    std::lock_guard db(dbMutex_);
    if (!OpenDatabase()) {
      // Ids that will not meet those of a database that opens later: time
      // in microseconds lies far above any count of changes so far.
      std::lock_guard lock(mutex_);
      nextId_ = std::chrono::duration_cast<std::chrono::microseconds>(WallClock::now().time_since_epoch()).count();
    }
  }
  nextReport_ = Clock::now();
  lastReport_ = Clock::now();
  thread_ = std::thread([this] { Run(); });
}

void BufferStore::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
    wake_.notify_all();
  }
  thread_.join();
  std::lock_guard db(dbMutex_);
  std::lock_guard lock(mutex_);
  reader_.Close();
  db_.Close();
  open_ = false;
}

bool BufferStore::OpenDatabase() {
  nextOpenTry_ = Clock::now() + kOpenRetry;
  const std::filesystem::path path(options_.path);
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int rc = db_.Open(options_.path, false);
    // The write-ahead log grows to the checkpoint's mark (4 MB by default)
    // and keeps its largest size unless limited: on a disk that ran full
    // it would hold the room the database needs to take a backlog in.
    if (rc == SQLITE_OK)
      rc = db_.Exec(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=100;"
          " PRAGMA journal_size_limit=524288;");
    if (rc == SQLITE_OK) rc = db_.Exec(kSchema);
    if (rc == SQLITE_OK) {
      std::int64_t maxId = db_.Number("SELECT max(id) FROM change", 0);
      const std::int64_t rows = db_.Number("SELECT count(*) FROM change", 0);
      const std::int64_t dropped = LoadCounterLocked(kDroppedCounter);
      std::string readerError;
      {
        std::lock_guard lock(mutex_);
        if (reader_.Open(options_.path, true) != SQLITE_OK) readerError = reader_.Error();
      }
      if (!readerError.empty()) {
        db_.Close();
        SetCondition("failing", "cannot read " + options_.path + ": " + readerError);
        return false;
      }
      {
        std::lock_guard lock(mutex_);
        readerQueueIds_.clear();
        if (!pending_.empty()) maxId = std::max(maxId, pending_.back().change.id);
        nextId_ = std::max(nextId_, maxId + 1);
        rowsInDb_ = static_cast<std::uint64_t>(rows);
        stats_.dropped = std::max<std::uint64_t>(stats_.dropped, static_cast<std::uint64_t>(dropped));
      }
      queueIds_.clear();
      gateIds_.clear();
      if (rows > 0)
        Log(Priority::kInfo, "buffer " + options_.path + ": " + std::to_string(rows) + " changes kept from before");
      open_ = true;
      SetCondition("ok", "");
      return true;
    }
    const std::string why = db_.Error();
    db_.Close();
    if (attempt == 0 && Damaged(rc)) {
      // A damaged file would stop every change from being kept: it is set
      // aside for whoever wants to look at it, and a new one begins.
      const std::string aside = options_.path + ".damaged";
      std::filesystem::rename(path, aside, ignored);
      std::filesystem::remove(options_.path + "-wal", ignored);
      std::filesystem::remove(options_.path + "-shm", ignored);
      std::string message = "buffer ";
      message.append(options_.path).append(" is damaged (").append(why).append("): moved to ").append(aside);
      Log(Priority::kWarning, message.append(", starting an empty buffer"));
      continue;
    }
    SetCondition(NoRoom(rc) ? "full" : "failing", "cannot open " + options_.path + ": " + why);
    return false;
  }
  return false;
}

void BufferStore::SetCondition(const std::string& condition, const std::string& problem) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = stats_.condition != condition || stats_.problem != problem;
    stats_.condition = condition;
    stats_.problem = problem;
  }
  if (!changed) return;
  if (condition == "ok") {
    Log(Priority::kNotice, "buffer " + options_.path + ": writing again");
  } else {
    Log(Priority::kError, "buffer " + condition + ": " + problem + " (polling goes on; changes wait in memory)");
  }
  nextReport_ = Clock::now();
}

std::int64_t BufferStore::Add(const std::string& sink, BufferedChange change) {
  std::lock_guard lock(mutex_);
  change.id = nextId_++;
  const std::int64_t id = change.id;
  pending_.push_back(Pending{sink, std::move(change), Clock::now(), false});
  ++pendingLive_;
  return id;
}

void BufferStore::Remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = FindPending(id);
  if (found != pending_.end()) {
    if (!found->removed) {
      found->removed = true;
      --pendingLive_;
    }
  } else {
    toDelete_.insert(id);
  }
  if (pendingLive_ == 0 && toDelete_.size() + deleting_.size() >= rowsInDb_) flushed_.notify_all();
}

// A row on disk may be removed before the writer has deleted it, or even
// before the writer, having just committed it, has let go of its copy in
// memory: either way it is gone for the reader.
bool BufferStore::RemovedNotDeleted(std::int64_t id) {
  if (toDelete_.count(id) || deleting_.count(id)) return true;
  const auto found = FindPending(id);
  return found != pending_.end() && found->removed;
}

// pending_ is in the order of the ids.
std::deque<BufferStore::Pending>::iterator BufferStore::FindPending(std::int64_t id) {
  const auto found = std::lower_bound(pending_.begin(), pending_.end(), id,
                                      [](const Pending& p, std::int64_t key) { return p.change.id < key; });
  return found != pending_.end() && found->change.id == id ? found : pending_.end();
}

void BufferStore::Drop(std::int64_t id) {
  Remove(id);
  std::lock_guard lock(mutex_);
  ++refusedDrops_;
  wake_.notify_all();
}

std::int64_t BufferStore::NextId() const {
  std::lock_guard lock(mutex_);
  return nextId_;
}

std::vector<BufferedChange> BufferStore::Oldest(const std::string& sink, const std::string& station,
                                                std::int64_t afterId, std::int64_t beforeId, std::size_t limit) {
  std::vector<BufferedChange> found;
  std::lock_guard lock(mutex_);
  // Written changes come first: every one still waiting in memory is younger.
  if (reader_.IsOpen()) {
    auto key = std::make_pair(sink, station);
    auto queue = readerQueueIds_.find(key);
    if (queue == readerQueueIds_.end()) {
      SqliteStatement find(reader_.Get(), "SELECT id FROM queue WHERE sink = ?1 AND station = ?2");
      find.Bind(1, sink);
      find.Bind(2, station);
      if (find.Ok() && find.Step() == SQLITE_ROW) queue = readerQueueIds_.emplace(key, find.Int(0)).first;
    }
    if (queue != readerQueueIds_.end()) {
      SqliteStatement select(reader_.Get(),
                             "SELECT c.id, g.name, c.at, c.value, c.raw, c.quality, c.problem FROM change c"
                             " JOIN gate g ON g.id = c.gate WHERE c.queue = ?1 AND c.id > ?2 AND c.id < ?3"
                             " ORDER BY c.id LIMIT ?4");
      // Rows removed but not yet deleted are passed over, so a slice may
      // come back short: read on until `limit` rows that are due, or none.
      bool more = select.Ok();
      while (more && found.size() < limit) {
        select.Reset();
        select.Bind(1, queue->second);
        select.Bind(2, afterId);
        select.Bind(3, beforeId);
        const std::size_t asked = limit - found.size();
        select.Bind(4, static_cast<std::int64_t>(asked));
        std::size_t rows = 0;
        while (select.Step() == SQLITE_ROW) {
          ++rows;
          BufferedChange change;
          change.id = select.Int(0);
          afterId = change.id;
          if (RemovedNotDeleted(change.id)) continue;
          change.station = station;
          change.gate = select.Text(1);
          change.readAt = FromMillis(select.Int(2));
          switch (select.Type(3)) {
            case SQLITE_NULL: break;
            case SQLITE_TEXT:
              change.hasValue = true;
              change.value.isText = true;
              change.value.text = select.Text(3);
              break;
            default: change.hasValue = true; change.value.number = select.Real(3);
          }
          change.raw = static_cast<std::uint32_t>(select.Int(4));
          change.quality = static_cast<Quality>(select.Int(5));
          change.problem = select.Text(6);
          found.push_back(std::move(change));
        }
        more = rows == asked;
      }
      if (found.size() >= limit) return found;
    }
  }
  for (const auto& pending : pending_) {
    if (found.size() >= limit || pending.change.id >= beforeId) break;
    if (pending.removed || pending.change.id <= afterId || pending.sink != sink || pending.change.station != station)
      continue;
    found.push_back(pending.change);
  }
  return found;
}

std::int64_t BufferStore::QueueId(SqliteDb& db, const std::string& sink, const std::string& station, bool create) {
  const auto key = std::make_pair(sink, station);
  if (const auto known = queueIds_.find(key); known != queueIds_.end()) return known->second;
  if (create) {
    SqliteStatement insert(db.Get(), "INSERT OR IGNORE INTO queue(sink, station) VALUES (?1, ?2)");
    insert.Bind(1, sink);
    insert.Bind(2, station);
    if (!insert.Ok() || insert.Step() != SQLITE_DONE) return 0;
  }
  SqliteStatement find(db.Get(), "SELECT id FROM queue WHERE sink = ?1 AND station = ?2");
  find.Bind(1, sink);
  find.Bind(2, station);
  if (!find.Ok() || find.Step() != SQLITE_ROW) return 0;
  return queueIds_[key] = find.Int(0);
}

std::int64_t BufferStore::GateId(std::int64_t queue, const std::string& gate) {
  const auto key = std::make_pair(queue, gate);
  if (const auto known = gateIds_.find(key); known != gateIds_.end()) return known->second;
  SqliteStatement insert(db_.Get(), "INSERT OR IGNORE INTO gate(queue, name) VALUES (?1, ?2)");
  insert.Bind(1, queue);
  insert.Bind(2, gate);
  if (!insert.Ok() || insert.Step() != SQLITE_DONE) return 0;
  SqliteStatement find(db_.Get(), "SELECT id FROM gate WHERE queue = ?1 AND name = ?2");
  find.Bind(1, queue);
  find.Bind(2, gate);
  if (!find.Ok() || find.Step() != SQLITE_ROW) return 0;
  return gateIds_[key] = find.Int(0);
}

bool BufferStore::WriteBatch(bool everything) {
  // What to write: the oldest changes not removed within the delay, and the
  // removals of written ones.
  std::vector<const Pending*> batch;
  std::vector<bool> chosen;  // of the first `prefix` in pending_
  std::size_t prefix = 0;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point cutoff = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                                        Seconds(everything ? 0.0 : options_.flushDelaySeconds));
    while (prefix < pending_.size() && batch.size() < kMostPerTransaction && pending_[prefix].added <= cutoff) {
      // A deque keeps its elements in place while others are added at the back.
      if (!pending_[prefix].removed) batch.push_back(&pending_[prefix]);
      chosen.push_back(!pending_[prefix].removed);
      ++prefix;
    }
    // Taken whole, not copied: the lock is held for no longer with a long
    // list of acknowledgements. The reader still passes these rows over.
    deleting_.swap(toDelete_);
  }
  // Read below without the lock: only this thread changes it.
  const std::set<std::int64_t>& deletions = deleting_;
  if (prefix == 0 && deletions.empty()) return true;
  const auto fail = [this](int rc) {
    {
      std::lock_guard lock(mutex_);
      toDelete_.merge(deleting_);
      deleting_.clear();  // what toDelete_ held already
    }
    db_.NoteError(rc);
    const std::string why = db_.Error();
    db_.Exec("ROLLBACK");
    // A full disk may be full of the write-ahead log itself: moved into the
    // database, its room is given back.
    if (NoRoom(rc)) db_.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    // Queue and gate rows made in this transaction are gone with it: their
    // ids must not be used again, or SQLite hands them to someone else.
    queueIds_.clear();
    gateIds_.clear();
    SetCondition(NoRoom(rc) ? "full" : "failing", "cannot write " + options_.path + ": " + why);
    return false;
  };
  int rc = db_.Exec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return fail(rc);
  SqliteStatement insert(db_.Get(),
                         "INSERT INTO change(id, queue, gate, at, value, raw, quality, problem)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert.Ok()) return fail(sqlite3_errcode(db_.Get()));
  std::uint64_t insertedCount = 0;
  for (const Pending* pending : batch) {
    const BufferedChange& change = pending->change;
    const std::int64_t queue = QueueId(db_, pending->sink, change.station, true);
    const std::int64_t gate = queue == 0 ? 0 : GateId(queue, change.gate);
    if (gate == 0) return fail(sqlite3_errcode(db_.Get()));
    insert.Bind(1, change.id);
    insert.Bind(2, queue);
    insert.Bind(3, gate);
    insert.Bind(4, Millis(change.readAt));
    if (!change.hasValue) {
      insert.BindNull(5);
    } else if (change.value.isText) {
      insert.Bind(5, change.value.text);
    } else if (std::nearbyint(change.value.number) == change.value.number && std::fabs(change.value.number) < 9e15) {
      // A whole number takes fewer bytes as an integer.
      insert.Bind(5, static_cast<std::int64_t>(change.value.number));
    } else {
      insert.Bind(5, change.value.number);
    }
    insert.Bind(6, static_cast<std::int64_t>(change.raw));
    insert.Bind(7, static_cast<std::int64_t>(change.quality));
    if (change.problem.empty()) {
      insert.BindNull(8);
    } else {
      insert.Bind(8, change.problem);
    }
    rc = insert.Step();
    if (rc != SQLITE_DONE) return fail(rc);
    insert.Reset();
    ++insertedCount;
  }
  std::uint64_t deleted = 0;
  if (!deletions.empty()) {
    SqliteStatement remove(db_.Get(), "DELETE FROM change WHERE id = ?1");
    if (!remove.Ok()) return fail(sqlite3_errcode(db_.Get()));
    for (const std::int64_t id : deletions) {
      remove.Bind(1, id);
      rc = remove.Step();
      if (rc != SQLITE_DONE) return fail(rc);
      deleted += static_cast<std::uint64_t>(sqlite3_changes(db_.Get()));
      remove.Reset();
    }
  }
  rc = db_.Exec("COMMIT");
  if (rc != SQLITE_OK) return fail(rc);
  std::set<std::int64_t> finished;  // let go of outside the lock
  {
    std::lock_guard lock(mutex_);
    std::uint64_t stillLive = 0;
    for (std::size_t i = 0; i < prefix; ++i) {
      const Pending& done = pending_.front();
      // Removed while it was being written: it goes with the next batch.
      const bool wasWritten = chosen[i];
      if (wasWritten && done.removed) toDelete_.insert(done.change.id);
      if (wasWritten && !done.removed) ++stillLive;
      pending_.pop_front();
    }
    pendingLive_ -= stillLive;
    finished.swap(deleting_);
    rowsInDb_ = rowsInDb_ + insertedCount - std::min(rowsInDb_ + insertedCount, deleted);
  }
  if (stats_.condition != "ok") SetCondition("ok", "");
  return true;
}

void BufferStore::NoteDropped(std::uint64_t count, const std::string& why) {
  if (count == 0) return;
  bool say = false;
  std::uint64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    stats_.dropped += count;
    total = stats_.dropped;
    say = !why.empty() && !droppedSaid_;
    droppedSaid_ = droppedSaid_ || say;
  }
  if (db_.IsOpen()) StoreCounterLocked(kDroppedCounter, static_cast<std::int64_t>(total));
  // Once until the buffer has been empty again: an outage says it once.
  // Without a why, the caller has said it (as an output says a refusal).
  if (say)
    Log(Priority::kWarning, "buffer " + options_.path + ": " + why + " (" + std::to_string(total) + " dropped so far)");
}

void BufferStore::DropOldestPending(std::size_t count) {
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    while (dropped < count && !pending_.empty()) {
      if (!pending_.front().removed) {
        ++dropped;
        --pendingLive_;
      }
      pending_.pop_front();
    }
  }
  NoteDropped(dropped, "more changes than memory may hold while the disk cannot be used: the oldest changes go");
}

// Now, as the ages of readings are judged: the wall clock less the steps
// forward it made while the gateway ran (an RTC corrected by NTP after an
// outage), so that a step does not age out changes read just before it.
// Readings taken after a step are thus kept up to the step longer. Steps
// back need nothing: they only make changes look younger.
std::int64_t BufferStore::AgeClockMs() {
  constexpr std::int64_t kStepMs = 2000;  // more than the wall clock runs ahead between two passes
  const WallClock::time_point wall = options_.wallClock ? options_.wallClock() : WallClock::now();
  const Clock::time_point steady = Clock::now();
  if (lastSteady_ != Clock::time_point{}) {
    const std::int64_t ahead = Millis(wall) - Millis(lastWall_) -
                               std::chrono::duration_cast<std::chrono::milliseconds>(steady - lastSteady_).count();
    if (ahead > kStepMs) {
      forwardStepsMs_ += ahead;
      Log(Priority::kNotice, "buffer " + options_.path + ": the clock stepped forward " +
                                 Figure(static_cast<double>(ahead) / 1000.0) +
                                 " s; changes read before are not aged by the step");
    }
  }
  lastWall_ = wall;
  lastSteady_ = steady;
  return Millis(wall) - forwardStepsMs_;
}

void BufferStore::EnforceCaps() {
  const std::int64_t cutoff = AgeClockMs() - static_cast<std::int64_t>(options_.limits.maxAgeSeconds * 1000.0);
  std::uint64_t aged = 0;
  // Changes waiting in memory past the age cap.
  {
    std::lock_guard lock(mutex_);
    while (!pending_.empty() && Millis(pending_.front().change.readAt) < cutoff) {
      if (!pending_.front().removed) {
        ++aged;
        --pendingLive_;
      }
      pending_.pop_front();
    }
  }
  if (!db_.IsOpen()) {
    NoteDropped(aged, "changes older than max_age: the oldest changes go");
    return;
  }
  // The oldest rows first, a slice at a time.
  SqliteStatement byAge(db_.Get(),
                        "DELETE FROM change WHERE id IN (SELECT id FROM change ORDER BY id LIMIT 5000) AND at < ?1");
  for (int slice = 0; byAge.Ok() && slice < 100; ++slice) {
    byAge.Bind(1, cutoff);
    if (byAge.Step() != SQLITE_DONE) break;
    const int gone = sqlite3_changes(db_.Get());
    byAge.Reset();
    aged += static_cast<std::uint64_t>(gone);
    std::lock_guard lock(mutex_);
    rowsInDb_ -= std::min<std::uint64_t>(rowsInDb_, static_cast<std::uint64_t>(gone));
    if (gone == 0) break;
  }
  NoteDropped(aged,
              "changes older than max_age (" + Figure(options_.limits.maxAgeSeconds) + " s): the oldest changes go");

  std::uint64_t sized = 0;
  SqliteStatement bySize(db_.Get(), "DELETE FROM change WHERE id IN (SELECT id FROM change ORDER BY id LIMIT ?1)");
  for (int slice = 0; bySize.Ok() && slice < 100; ++slice) {
    const std::int64_t pageSize = db_.Number("PRAGMA page_size", 4096);
    const std::int64_t used = (db_.Number("PRAGMA page_count") - db_.Number("PRAGMA freelist_count")) * pageSize;
    std::uint64_t rows = 0;
    {
      std::lock_guard lock(mutex_);
      rows = rowsInDb_;
    }
    if (used <= options_.limits.maxBytes || rows == 0) break;
    // Down to nine tenths of the cap, so that the cap is not met at every batch.
    const double perRow = static_cast<double>(used) / static_cast<double>(rows);
    const double excess = static_cast<double>(used) - 0.9 * static_cast<double>(options_.limits.maxBytes);
    bySize.Bind(1, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(excess / perRow))));
    if (bySize.Step() != SQLITE_DONE) break;
    const int gone = sqlite3_changes(db_.Get());
    bySize.Reset();
    sized += static_cast<std::uint64_t>(gone);
    std::lock_guard lock(mutex_);
    rowsInDb_ -= std::min<std::uint64_t>(rowsInDb_, static_cast<std::uint64_t>(gone));
    if (gone == 0) break;
  }
  NoteDropped(sized, "the buffer reached max_bytes (" + std::to_string(options_.limits.maxBytes) +
                         " bytes): the oldest changes go");
}

void BufferStore::RefreshFigures() {
  std::int64_t bytes = 0;
  std::int64_t oldestMs = 0;
  if (db_.IsOpen()) {
    bytes =
        (db_.Number("PRAGMA page_count") - db_.Number("PRAGMA freelist_count")) * db_.Number("PRAGMA page_size", 4096);
    oldestMs = db_.Number("SELECT at FROM change ORDER BY id LIMIT 1", 0);
  }
  const Clock::time_point now = Clock::now();
  const std::int64_t ageNowMs = AgeClockMs();
  const double period = std::chrono::duration<double>(now - lastReport_).count();
  const std::uint64_t replayed = replayed_.load();
  BufferStats stats;
  {
    std::lock_guard lock(mutex_);
    for (const auto& pending : pending_) {
      if (pending.removed) continue;
      if (oldestMs == 0) oldestMs = Millis(pending.change.readAt);
      break;
    }
    const std::uint64_t entries =
        rowsInDb_ - std::min<std::uint64_t>(rowsInDb_, toDelete_.size() + deleting_.size()) + pendingLive_;
    stats_.entries = entries;
    stats_.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, bytes));
    stats_.oldestAgeSeconds =
        entries == 0 || oldestMs == 0 ? 0.0 : std::max(0.0, static_cast<double>(ageNowMs - oldestMs) / 1000.0);
    stats_.replayRate = period > 0 ? static_cast<double>(replayed - replayedAtLastReport_) / period : 0.0;
    if (entries == 0) droppedSaid_ = false;
    stats = stats_;
  }
  replayedAtLastReport_ = replayed;
  lastReport_ = now;
  if (reporter_) reporter_(stats);
}

void BufferStore::Run() {
  for (;;) {
    bool stopping = false;
    bool everything = false;
    {
      std::unique_lock lock(mutex_);
      // The next write, or the next report (and check of the caps), whichever is first.
      const auto due = std::min(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   Seconds(std::max(options_.flushDelaySeconds, 0.001))),
                                nextReport_);
      wake_.wait_until(lock, due, [this] { return stop_ || flushAll_; });
      stopping = stop_;
      everything = stop_ || flushAll_;
    }
    std::lock_guard db(dbMutex_);
    // The last chance to keep what waits in memory: tried whatever the pause.
    if (!db_.IsOpen() && (stopping || Clock::now() >= nextOpenTry_)) OpenDatabase();
    bool written = false;
    if (db_.IsOpen() && (stopping || Clock::now() >= nextWriteTry_)) {
      written = true;
      while (written) {
        written = WriteBatch(everything);
        std::lock_guard lock(mutex_);
        // More to write now only when everything was asked for, or a batch was full.
        if (!written || pending_.empty() || !(everything || pendingLive_ > kMostPerTransaction)) break;
      }
      if (!written) nextWriteTry_ = Clock::now() + kWriteRetry;
    }
    {
      std::lock_guard lock(mutex_);
      if (written && pendingLive_ == 0) flushAll_ = false;
    }
    flushed_.notify_all();
    std::size_t over = 0;
    {
      std::lock_guard lock(mutex_);
      if (pendingLive_ > options_.mostInMemory) over = pendingLive_ - options_.mostInMemory;
    }
    DropOldestPending(over);
    std::uint64_t refused = 0;
    {
      std::lock_guard lock(mutex_);
      std::swap(refused, refusedDrops_);
    }
    NoteDropped(refused, "");  // the output that met the refusal says it, once
    if (Clock::now() >= nextReport_ || stopping) {
      EnforceCaps();
      RefreshFigures();
      nextReport_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(options_.reportSeconds));
    }
    if (stopping) {
      CountLostAtStop();
      return;
    }
  }
}

void BufferStore::CountLostAtStop() {
  std::uint64_t lost = 0;
  {
    std::lock_guard lock(mutex_);
    lost = pendingLive_;
  }
  if (lost == 0) return;
  Log(Priority::kError, "buffer " + options_.path + ": " + std::to_string(lost) +
                            " changes were not written before the gateway stopped and are lost");
  NoteDropped(lost, "changes not written at the stop are lost");
}

bool BufferStore::Flush(double timeoutSeconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(timeoutSeconds));
  std::unique_lock lock(mutex_);
  flushAll_ = true;
  wake_.notify_all();
  return flushed_.wait_until(lock, until, [this] {
    return (pendingLive_ == 0 || !open_) && toDelete_.empty() && deleting_.empty() && !flushAll_;
  }) && stats_.condition == "ok";
}

BufferStats BufferStore::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::int64_t BufferStore::LoadCounterLocked(const std::string& name) {
  if (!db_.IsOpen()) return 0;
  SqliteStatement select(db_.Get(), "SELECT value FROM counter WHERE name = ?1");
  select.Bind(1, name);
  if (!select.Ok() || select.Step() != SQLITE_ROW) return 0;
  return select.Int(0);
}

bool BufferStore::StoreCounterLocked(const std::string& name, std::int64_t value) {
  if (!db_.IsOpen()) return false;
  SqliteStatement upsert(db_.Get(), "INSERT OR REPLACE INTO counter(name, value) VALUES (?1, ?2)");
  upsert.Bind(1, name);
  upsert.Bind(2, value);
  return upsert.Ok() && upsert.Step() == SQLITE_DONE;
}

std::int64_t BufferStore::LoadCounter(const std::string& name) {
  std::lock_guard db(dbMutex_);
  return LoadCounterLocked(name);
}

bool BufferStore::StoreCounter(const std::string& name, std::int64_t value) {
  std::lock_guard db(dbMutex_);
  return StoreCounterLocked(name, value);
}

}  // namespace oxak7::gateway
