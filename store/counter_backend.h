// Where the counter store keeps its counters beyond this process: the settings file
// (FileBackend) or a store several hosts share (SharedCommit over a SharedStore). A backend is
// built once by CounterStore over the store's table and lives as long as it; it changes the
// table only under the table's lock, and every operation may be called from any thread. Per-pass
// data (the clock and figures of the last pass) lives here, one home for every backend.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "store/counter_table.h"
#include "store/day_history.h"
#include "store/store_types.h"

namespace vormel {

// The outcome of SetCounters.
struct SetOutcome {
  int refused = -1;  // kFull: the first entry that found no room
  int added = 0;     // kDone: entries that were new counters
};

// The figures of the passes so far; relaxed atomics, read by the module's metrics.
struct PassFigures {
  // Passes that left the backend in step (with or without anything to send).
  std::atomic<std::uint32_t> goodPasses{0};
  // Passes that could not reach the backend; their changes are retried by the next pass.
  std::atomic<std::uint32_t> failedPasses{0};
  // MonotonicMs() at the last good pass; -1 before the first.
  std::atomic<std::int64_t> lastGoodPassMs{-1};
  // Entries the last good pass sent.
  std::atomic<int> lastPassEntries{0};
  // Counter advances that reached the backend: the hits counted, as it has them.
  std::atomic<std::uint64_t> advancesWritten{0};
  // A shared store that asks for replicas: how many confirmed the last good pass; -1 otherwise.
  std::atomic<int> replicasSeen{-1};
};

// The stored descriptions as of one moment, for one walk of the table.
class DescriptionSnapshot {
 public:
  virtual ~DescriptionSnapshot() = default;
  // Copies the stored description of `name`, cut to size - 1 bytes, or `missing` when none.
  virtual void Find(const char* name, const char* missing, char* out, std::size_t size) const = 0;
};

class CounterBackend {
 public:
  explicit CounterBackend(CounterTable& table) : table_(table) {}
  virtual ~CounterBackend() = default;
  CounterBackend(const CounterBackend&) = delete;
  CounterBackend& operator=(const CounterBackend&) = delete;

  // One commit pass: what the table counted since the last one reaches the backend. kDone also
  // when nothing changed.
  virtual StoreStatus CommitPass() = 0;
  // The pass at stop: keeps trying for at most `budgetMs` until everything counted is sent.
  virtual StoreStatus FinalPass(int budgetMs) = 0;

  // The maintenance changes, in the backend first and then in the table. `storedDescription` is
  // "text,date". Names are valid (the manager checked them).
  virtual StoreStatus Add(const char* name, const char* storedDescription) = 0;
  // `valueText` as typed: its decimal value (store/decimal.h) is the counter's new value.
  virtual StoreStatus Reset(const char* name, const char* valueText) = 0;
  virtual StoreStatus Delete(const char* name) = 0;
  // Sets every entry, all or nothing: a missing counter is added with its value and
  // description, an existing one gets its value as reset does. Entries are distinct names.
  virtual StoreStatus SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) = 0;

  // A snapshot of the stored descriptions; taken under the table's shared hold, so that a row
  // added meanwhile finds its description.
  virtual std::unique_ptr<const DescriptionSnapshot> Descriptions() const = 0;

  // Hits per day: the store's history (null when `history=` is off), the zone whose midnight
  // ends a day and the wall clock. Set by the store before the first pass; each pass rolls the
  // history to its day and adds the hits it carries there.
  void AttachHistory(DayHistory* history, const DayZone& zone, WallClock clock) {
    history_ = history;
    zone_ = zone;
    clock_ = clock;
  }
  // The day it is now in the history's zone.
  std::int32_t Today() const { return DayOf(clock_(), zone_); }
  // Sets each entry's hits on its day, all or nothing (an import of history); the names are
  // live counters and the days lie within the history. kDone without effect when history is off.
  virtual StoreStatus SetDays(std::span<const DayEntry> entries) = 0;
  // The hits of entry i that the next pass will carry: its value beyond the committed one (0
  // when not beyond). Call with the table's lock held.
  std::uint32_t PendingHits(int i) const;

  const PassFigures& figures() const { return figures_; }

 protected:
  PassFigures& mutableFigures() { return figures_; }
  // Call after a pass: `entries` sent and their `advances` on success.
  void RecordPass(bool good, int entries, std::uint64_t advances);
  // Appends `name` to the table (lock held alone), its days empty; its index, or -1 when it
  // does not fit.
  int AppendEntry(const char* name);
  // Marks entry i deleted (lock held alone), its days gone with it.
  void DeleteEntry(int i);
  // For a pass: rolls the history to today and answers the day its hits land on (0 without
  // history).
  std::int32_t BeginHistoryDay();
  // A pass's `hits` of entry i on `day`; nothing without history.
  void AddDayHits(int i, std::int32_t day, std::uint32_t hits) {
    if (history_ != nullptr) history_->Add(i, day, hits);
  }
  // Before a reset or an import replaces entry i's value (lock held alone): the hits counted
  // since the last pass happened, so they join today's.
  void KeepPendingHits(int i);
  // The wall clock the history reads, in seconds since 1970.
  std::int64_t WallNow() const { return clock_(); }
  // Sets the entries' days in the history (lock held alone); names not in the table are skipped.
  void ApplyDays(std::span<const DayEntry> entries);

  CounterTable& table_;
  DayHistory* history_ = nullptr;

 private:
  DayZone zone_;
  WallClock clock_ = &SystemWallClock;
  PassFigures figures_;
};

// The room check for a set of names: the index of the first entry that, new to `table`, would
// not fit after the new names before it; -1 when all fit. `known(name)` is true for a name that
// needs no room. Call with the table's lock held.
template <typename Known>
int FirstEntryWithoutRoom(const CounterTable& table, std::span<const ImportEntry> entries,
                          Known&& known) {
  int count = table.count;
  int namesUsed = table.NamesUsed();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (known(entries[k].name)) continue;
    namesUsed += static_cast<int>(entries[k].name.size()) + 1;
    if (++count > kMaxCounters || namesUsed > kNamesCapacity) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace vormel
