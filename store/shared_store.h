// A store that several hosts share: where a commit pass sends its frozen batch and learns every
// counter's shared total, and where the maintenance commands change the set of counters. Plain
// types only, so the Windows build never sees a backend. Implementations serialise their own
// calls; a call never blocks longer than the backend's timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/store_types.h"

namespace vormel {

// One changed counter of a frozen batch: hits since the last acknowledged pass, counted against
// the generation the host knew; the store drops it when the generation has moved on.
struct BatchEntry {
  std::string name;
  std::int64_t generation = 0;
  std::int64_t delta = 0;
};

struct SharedCounter {
  std::string name;
  std::int64_t total = 0;
  std::int64_t generation = 0;
  std::string description;  // "text,date" as the settings file stores it; set when `described`
  // With a history: the install's hits on the pass's day and on the day before.
  std::int64_t today = 0;
  std::int64_t yesterday = 0;
};

// The history of hits per day a call works on: the `days` days ending with `today` (day
// numbers, exchange/day_date.h). `days` 0: the install keeps no history, and the call reads and
// writes no day. A pass also reads the `readCount` days from `readFrom` whole (the window is
// read a part per pass, so that no reply outgrows the store's timeout).
struct DayWindow {
  std::int32_t today = 0;
  int days = 0;
  std::int32_t readFrom = 0;
  int readCount = 0;
};

// One day of the install's history: the counters with hits that day and their hits.
struct SharedDay {
  std::int32_t day = 0;
  std::vector<std::pair<std::string, std::int64_t>> hits;
};

// What a pass learns: every counter of the install in creation order.
struct SharedView {
  bool applied = false;    // false: the batch had been applied before (a resend)
  std::int64_t epoch = 0;  // changes with every add, reset, delete and import
  bool described = false;  // descriptions are sent only when the epoch differs from the known one
  std::vector<SharedCounter> counters;
  // With a history: every counter's `today` and `yesterday` are set, and `window` holds the
  // days the pass read whole, oldest first.
  bool dayCounts = false;
  std::vector<SharedDay> window;
};

// The outcome of one maintenance change.
struct SharedChange {
  std::int64_t generation = 0;  // add and reset: the counter's new generation
  std::int64_t epoch = 0;
};

// The outcome of SetCounters.
struct SharedSet {
  int refused = -1;  // kFull: the first entry that found the install full
  std::int64_t epoch = 0;
  // kDone, one per entry in order: its new generation, and whether it was added.
  std::vector<std::int64_t> generations;
  std::vector<bool> added;
};

// The confirmation level of the last write: replicas asked for and replicas that confirmed it.
// `seen` is -1 before the first write and when none are asked for.
struct ReplicaLevel {
  int asked = 0;
  int seen = -1;
};

class SharedStore {
 public:
  virtual ~SharedStore() = default;

  // Applies `batch` at most once per `sequence` of this instance (a resend with a sequence seen
  // before is acknowledged without being applied again) and fills `view`. `knownEpoch` is the
  // epoch of the descriptions the caller holds (-1: none). With a history, the hits it applies
  // are added to `days.today` too, under the same guard.
  virtual StoreStatus Pass(std::uint64_t sequence, std::span<const BatchEntry> batch,
                           std::int64_t knownEpoch, const DayWindow& days, SharedView& view) = 0;
  StoreStatus Pass(std::uint64_t sequence, std::span<const BatchEntry> batch,
                   std::int64_t knownEpoch, SharedView& view) {
    return Pass(sequence, batch, knownEpoch, DayWindow{}, view);
  }
  // Adds a counter with total 0 and `storedDescription` ("text,date").
  virtual StoreStatus Add(const std::string& name, const std::string& storedDescription,
                          SharedChange& change) = 0;
  // Sets the total and gives the counter a new generation. With a history, hits a pass brings
  // later for an older generation of the same counter (not of one deleted before) still go to
  // the day, though not to the total.
  virtual StoreStatus Reset(const std::string& name, std::int64_t value, const DayWindow& days,
                            SharedChange& change) = 0;
  StoreStatus Reset(const std::string& name, std::int64_t value, SharedChange& change) {
    return Reset(name, value, DayWindow{}, change);
  }
  // Removes the counter, and with a history its hits on every day of the window.
  virtual StoreStatus Delete(const std::string& name, const DayWindow& days,
                             SharedChange& change) = 0;
  StoreStatus Delete(const std::string& name, SharedChange& change) {
    return Delete(name, DayWindow{}, change);
  }
  // Sets up an install that was never set up: all entries or none, exactly once per install.
  // kAlreadyDone when any host did it before; `imported` counts the entries taken.
  virtual StoreStatus Import(std::span<const ImportEntry> entries, int& imported) = 0;
  // Sets every entry, all or nothing: a missing counter is added with its value and
  // description, an existing one gets its value and a new generation, as reset does. kFull,
  // changing nothing, when the new names would take the install past its most counters. With a
  // history, an existing counter's older hits are kept for the days as Reset keeps them.
  virtual StoreStatus SetCounters(std::span<const ImportEntry> entries, const DayWindow& days,
                                  SharedSet& outcome) = 0;
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SharedSet& outcome) {
    return SetCounters(entries, DayWindow{}, outcome);
  }
  // Sets each entry's hits on its day, all or nothing, and moves the epoch; days outside the
  // window are skipped. kNotFound, changing nothing, when a name is not a counter.
  virtual StoreStatus SetDays(std::span<const DayEntry> /*entries*/, const DayWindow& /*days*/,
                              SharedChange& /*change*/) {
    return StoreStatus::kUnavailable;
  }
  // One line for the operator about the last failure (empty when none).
  virtual std::string LastError() const = 0;
  // The confirmation level; any thread, without waiting for a call in progress.
  virtual ReplicaLevel Replicas() const { return {}; }
  // While the store is unavailable, why, in a few words ("connection refused", "timeout",
  // "READONLY", "replicas not confirming", "script error", ...); "" otherwise. Any thread,
  // without waiting for a call in progress; the text lives as long as the program.
  virtual const char* OutageReason() const { return ""; }
  // This instance's id, the one its sequences are counted under ("" when the store keeps none).
  virtual std::string InstanceId() const { return {}; }
  // Sends a batch that another instance (an earlier run of this host) froze under `sequence`,
  // applied at most once per sequence of that instance, as Pass does (its hits on
  // `days.today`).
  virtual StoreStatus Resend(const std::string& /*instance*/, std::uint64_t /*sequence*/,
                             std::span<const BatchEntry> /*batch*/, const DayWindow& /*days*/) {
    return StoreStatus::kUnavailable;
  }
};

// Opens the shared store that the `[global]` keys store=, install= and replicas= name, with
// calls bounded well inside `intervalMs`. Null with a reason in `error` when the keys are
// wrong. Builds without a backend have no factory at all.
using SharedStoreFactory = std::unique_ptr<SharedStore> (*)(const char* store, const char* install,
                                                            const char* replicas,
                                                            std::int32_t intervalMs,
                                                            std::string& error);

}  // namespace vormel
