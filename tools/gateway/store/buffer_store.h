// The gateway's buffer on disk: one SQLite database (WAL) with a queue of
// changes per sink and station, kept until the sink says they arrived; a
// small table of durable counters; caps on size and age past which the
// oldest changes go first. A thread of its own writes in batched
// transactions, so that no one who adds or removes a change waits on the
// disk; a disk that is full or fails is a condition, never a stall.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway_state.h"
#include "sqlite_db.h"

namespace oxak7::gateway {

// One change of a gate, as the station saw it.
struct BufferedChange {
  std::int64_t id = 0;  // order of arrival, set by the store; grows across restarts
  std::string station;
  std::string gate;
  WallClock::time_point readAt{};
  bool hasValue = false;
  GateValue value;
  std::uint32_t raw = 0;
  Quality quality = Quality::kBad;
  std::string problem;
};

// A gate's snapshot kept as a change of `station`, and back (the name, value,
// raw words, quality, problem and reading time; not the configuration). A
// gate never read has no reading time: its change carries `seenAt`, when
// the change was seen.
BufferedChange ChangeOf(const std::string& station, const GateSnapshot& gate, WallClock::time_point seenAt);
GateSnapshot SnapshotOf(const BufferedChange& change);

struct BufferLimits {
  std::int64_t maxBytes = 100LL * 1024 * 1024;
  double maxAgeSeconds = 7 * 24 * 3600.0;
};

struct BufferStats {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;  // of the database's pages in use
  double oldestAgeSeconds = 0.0;
  std::uint64_t dropped = 0;     // by the caps, or lost to a disk that failed (since the database was made)
  double replayRate = 0.0;       // replayed changes per second, over the last report period
  std::string condition = "ok";  // "ok", "full" (the disk has no room), "failing" (it cannot be used)
  std::string problem;
};

class BufferStore {
 public:
  struct Options {
    std::string path;
    BufferLimits limits;
    // A change not removed this long after it was added is written; one
    // removed sooner never reaches the disk.
    double flushDelaySeconds = 0.05;
    double reportSeconds = 1.0;
    // While the disk cannot be used, changes wait in memory up to this many.
    std::size_t mostInMemory = 200000;
    // The clock the readings' ages are judged by (empty: the system's);
    // tests step it.
    std::function<WallClock::time_point()> wallClock;
  };
  using Reporter = std::function<void(const BufferStats&)>;

  explicit BufferStore(Options options);
  ~BufferStore();  // Stop()
  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;

  // Opens (or makes) the database and starts the writer. A database that
  // cannot be used is no error here: the condition says so, the writer
  // keeps trying, and changes wait in memory meanwhile.
  void Start(Reporter reporter = {});
  // Writes what is left, as far as the disk takes it, and closes.
  void Stop();

  // Keeps a change for `sink`; its id. Never waits on the disk.
  std::int64_t Add(const std::string& sink, BufferedChange change);
  // The change arrived: it goes (and is never written if it was not yet).
  void Remove(std::int64_t id);
  // The change can never be delivered (refused for good): it goes, counted as dropped.
  void Drop(std::int64_t id);
  // The oldest changes of `sink` and `station` with an id in (afterId,
  // beforeId), in order, at most `limit`.
  std::vector<BufferedChange> Oldest(const std::string& sink, const std::string& station, std::int64_t afterId,
                                     std::int64_t beforeId, std::size_t limit);
  // The id the next change will get.
  std::int64_t NextId() const;
  // Counts changes a sink sent again from the buffer (for the replay rate).
  void CountReplayed(std::uint64_t count) { replayed_ += count; }

  // Durable counters (0 when never stored); false when the disk refused.
  std::int64_t LoadCounter(const std::string& name);
  bool StoreCounter(const std::string& name, std::int64_t value);

  // Waits until every change added so far is written (or removed), at most
  // `timeoutSeconds`; false on time-out or when the disk cannot be used.
  bool Flush(double timeoutSeconds);
  BufferStats Stats() const;
  const std::string& Path() const { return options_.path; }

 private:
  struct Pending {
    std::string sink;
    BufferedChange change;
    Clock::time_point added;
    bool removed = false;
  };

  void Run();
  bool OpenDatabase();  // the writer's thread (and Start)
  bool WriteBatch(bool everything);
  void EnforceCaps();
  void DropOldestPending(std::size_t count);
  void RefreshFigures();
  void CountLostAtStop();
  void SetCondition(const std::string& condition, const std::string& problem);
  bool RemovedNotDeleted(std::int64_t id);                     // with mutex_ held
  std::deque<Pending>::iterator FindPending(std::int64_t id);  // with mutex_ held; end() when not there
  std::int64_t QueueId(SqliteDb& db, const std::string& sink, const std::string& station, bool create);
  std::int64_t GateId(std::int64_t queue, const std::string& gate);
  void NoteDropped(std::uint64_t count, const std::string& why);
  std::int64_t AgeClockMs();
  std::int64_t LoadCounterLocked(const std::string& name);
  bool StoreCounterLocked(const std::string& name, std::int64_t value);

  Options options_;
  Reporter reporter_;

  // The writer's connection: the writer thread, and the counters, under dbMutex_.
  std::mutex dbMutex_;
  SqliteDb db_;
  std::map<std::pair<std::string, std::string>, std::int64_t> queueIds_;
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> gateIds_;
  std::uint64_t rowsInDb_ = 0;  // the writer's count
  Clock::time_point nextOpenTry_{};
  Clock::time_point nextWriteTry_{};
  Clock::time_point nextReport_{};
  Clock::time_point lastReport_{};
  std::uint64_t replayedAtLastReport_ = 0;
  // The wall clock's steps forward seen while running (the writer thread).
  WallClock::time_point lastWall_{};
  Clock::time_point lastSteady_{};
  std::int64_t forwardStepsMs_ = 0;

  mutable std::mutex mutex_;  // guards everything below, and the reading connection
  std::condition_variable wake_;
  std::condition_variable flushed_;
  SqliteDb reader_;
  std::map<std::pair<std::string, std::string>, std::int64_t> readerQueueIds_;
  std::deque<Pending> pending_;
  std::set<std::int64_t> toDelete_;  // written, then removed
  std::set<std::int64_t> deleting_;  // of them, those the writer's transaction deletes
  std::int64_t nextId_ = 1;
  std::uint64_t pendingLive_ = 0;  // in pending_, not removed
  BufferStats stats_;
  bool droppedSaid_ = false;        // since the buffer was last empty
  std::uint64_t refusedDrops_ = 0;  // dropped by Drop, not yet counted by the writer
  bool stop_ = false;
  bool flushAll_ = false;
  std::atomic<bool> open_{false};
  std::thread thread_;
  std::atomic<std::uint64_t> replayed_{0};
};

}  // namespace oxak7::gateway
