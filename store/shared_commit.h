// The commit pass and the maintenance changes of a host whose counters live in a shared store.
// A pass freezes a batch (value - committed, per generation), resends it unchanged until the
// store acknowledges it, then folds the shared totals into the table: value += S - C - d,
// committed = S; names new to the host are appended, names gone from the store are marked
// deleted. With a history of hits per day, the store adds each batch's hits to the day the pass
// runs on under the same once-only guard, and every pass brings back the install's hits of that
// day and the day before (and the whole window, a part per pass, after the first pass, a new day
// or a maintenance change), so the
// history holds the install's days; the table's value - committed are this host's hits still
// to send, which belong to today. A reset or an import over a counter overtakes the hits this
// host counted for it and has not sent: with a history they travel in the next batch with their
// old generation, which the store adds to the day (not to the total), once, as every batch.
// Thread-safe: store conversations are serialised on the object's
// own mutex; the table is changed under its lock, and the image path never waits on the store.
// Built by CounterStore over its table and the shared store it opened; both outlive it.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/counter_backend.h"
#include "store/shared_store.h"
#include "store/spill_file.h"

namespace vormel {

class SharedCommit final : public CounterBackend {
 public:
  // `imports` are the counters this host would bring to a new install (values, descriptions);
  // they are offered once, before the first pass, until the store answers.
  // `spillPath` (empty: none) is where hits not acknowledged at stop are kept for the next
  // start, which sends them before its first pass.
  SharedCommit(CounterTable& table, SharedStore& store, std::vector<ImportEntry> imports,
               std::string spillPath = {});

  // One pass: import when still due, freeze a batch unless one waits for its acknowledgement,
  // send it, fold the answer in. kDone once the store has acknowledged.
  StoreStatus Pass();
  StoreStatus CommitPass() override { return Pass(); }
  // The pass at stop: passes until one that started from a fresh batch is acknowledged, so
  // that every hit counted so far has reached the store, or until `budgetMs` have passed; then
  // whatever is not acknowledged goes to the spill file.
  StoreStatus FinalPass(int budgetMs) override;

  // The maintenance changes, carried out in the store first and then in this host's table.
  StoreStatus Add(const char* name, const char* storedDescription) override;
  StoreStatus Reset(const char* name, std::int32_t value);
  StoreStatus Reset(const char* name, const char* valueText) override;
  StoreStatus Delete(const char* name) override;
  // Sets every entry at once, in the store first, all or nothing (SharedStore::SetCounters);
  // entries are valid, distinct names. kFull, changing nothing, when a new name does not fit
  // the install or this host's table; `outcome.refused` says which.
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SharedSet& outcome);
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) override;

  // The stored description ("text,date") of a listed counter; false when none is known.
  bool Description(const char* name, char* out, std::size_t size) const;
  std::unique_ptr<const DescriptionSnapshot> Descriptions() const override;
  StoreStatus SetDays(std::span<const DayEntry> entries) override;

  // MonotonicMs() at the last acknowledged pass; -1 before the first.
  std::int64_t LastPassMs() const {
    return figures().lastGoodPassMs.load(std::memory_order_relaxed);
  }

 private:
  void Freeze();
  void LoadSpill();
  // Sends the spilled batches in order, their hits on `days.today`; kDone once none is left
  // (the file is then removed).
  StoreStatus SendSpilled(const DayWindow& days);
  void WriteSpill();
  void Fold(const SharedView& view, const DayWindow& days);
  // Before entry i takes a new generation (table lock held alone, store mutex held): with a
  // history, its hits not in the frozen batch wait in overtaken_ for the next one.
  void KeepOvertakenHits(int i, const std::string& name);
  // With a history: rolls it to today and answers the window a call works on, with the part of
  // it the next pass reads whole. Empty without a history.
  DayWindow HistoryWindow();
  int LiveIndex(const std::string& name) const;

  SharedStore& store_;
  std::mutex storeMutex_;  // one conversation with the store at a time

  // Per table slot; 0 means the entry has not been matched with the store yet.
  std::int64_t generations_[kMaxCounters] = {};
  // The frozen batch, by slot: its delta and the generation it was counted against.
  std::int64_t frozenDelta_[kMaxCounters] = {};
  std::int64_t frozenGeneration_[kMaxCounters] = {};
  std::vector<BatchEntry> batch_;
  std::vector<int> batchSlots_;
  // Hits a reset or an import overtook, for the days only: sent at the end of the next batch.
  std::vector<BatchEntry> overtaken_;
  std::size_t batchCounted_ = 0;  // the entries of the batch before its overtaken ones
  bool frozen_ = false;
  std::uint64_t sequence_ = 0;
  std::int64_t epoch_ = -1;
  std::unordered_map<std::string, int> live_;  // name -> slot of every entry not deleted
  // The reading of the whole window, a part per pass, newest days first: due on the first
  // pass, on a new day and after the epoch moved. `readNext_` is the newest day not read yet
  // of the reading that began on `readDay_`.
  bool readDue_ = true;
  std::int32_t readDay_ = 0;
  std::int32_t readNext_ = 0;

  std::vector<ImportEntry> imports_;
  std::string spillPath_;
  std::vector<SpilledBatch> spilled_;  // from the spill file, not yet acknowledged
  bool importDue_ = true;
  bool fullLogged_ = false;

  mutable std::mutex descriptionsMutex_;
  std::unordered_map<std::string, std::string> descriptions_;
};

}  // namespace vormel
