#include "store/shared_commit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/log.h"
#include "platform/profile_file.h"
#include "store/decimal.h"

namespace vormel {

SharedCommit::SharedCommit(CounterTable& table, SharedStore& store,
                           std::vector<ImportEntry> imports, std::string spillPath)
    : CounterBackend(table),
      store_(store),
      imports_(std::move(imports)),
      spillPath_(std::move(spillPath)) {
  if (!spillPath_.empty()) LoadSpill();
  batch_.reserve(kMaxCounters);
  batchSlots_.reserve(kMaxCounters);
  std::shared_lock<SharedMutex> guard(table_.lock);
  table_.ForEach([this](int i, const char* name) {
    if (name[0] != ' ') live_.emplace(name, i);
  });
}

namespace {

// The descriptions a pass last brought, looked up one by one under the object's own mutex.
class SharedDescriptions final : public DescriptionSnapshot {
 public:
  explicit SharedDescriptions(const SharedCommit& commit) : commit_(commit) {}
  void Find(const char* name, const char* missing, char* out, std::size_t size) const override {
    if (!commit_.Description(name, out, size)) std::snprintf(out, size, "%s", missing);
  }

 private:
  const SharedCommit& commit_;
};

}  // namespace

void SharedCommit::LoadSpill() {
  std::string text;
  const LoadStatus status = ReadWholeFile(spillPath_, text);
  if (status == LoadStatus::kMissing) return;
  if (status == LoadStatus::kLoaded && ParseSpill(text, spilled_)) {
    std::size_t entries = 0;
    for (const SpilledBatch& batch : spilled_) entries += batch.entries.size();
    LogError(
        "shared store: %lld batch(es) of %lld counter(s) kept in %s from the last stop are "
        "sent first",
        static_cast<long long>(spilled_.size()), static_cast<long long>(entries),
        spillPath_.c_str());
    return;
  }
  // Kept, never deleted: the operator may still read the hits out of it.
  const std::string aside = spillPath_ + ".corrupt-" + std::to_string(MonotonicMs());
  const bool moved = MoveFileAside(spillPath_, aside);
  LogError("spill file %s is torn or corrupt; %s%s", spillPath_.c_str(),
           moved ? "moved aside to " : "could not move it aside, and it is ignored",
           moved ? aside.c_str() : "");
}

StoreStatus SharedCommit::SendSpilled(const DayWindow& days) {
  while (!spilled_.empty()) {
    const SpilledBatch& batch = spilled_.front();
    const StoreStatus status = store_.Resend(batch.instance, batch.sequence, batch.entries, days);
    if (status != StoreStatus::kDone) return status;
    std::uint64_t advances = 0;
    for (const BatchEntry& entry : batch.entries) {
      advances += static_cast<std::uint64_t>(entry.delta);
    }
    mutableFigures().advancesWritten.fetch_add(advances, std::memory_order_relaxed);
    spilled_.erase(spilled_.begin());
  }
  if (!RemoveWholeFile(spillPath_)) {
    LogError("spill file %s was sent but cannot be removed; its batches are not applied again",
             spillPath_.c_str());
  }
  return StoreStatus::kDone;
}

void SharedCommit::WriteSpill() {
  std::vector<SpilledBatch> batches = spilled_;
  const std::string instance = store_.InstanceId();
  if (instance.empty()) return;
  if (frozen_ && !batch_.empty()) batches.push_back(SpilledBatch{instance, sequence_, batch_});
  // Hits counted since the frozen batch: a batch this instance never sent.
  SpilledBatch rest{instance, sequence_ + 1, {}};
  {
    std::shared_lock<SharedMutex> guard(table_.lock);
    for (const auto& [name, i] : live_) {
      if (generations_[i] == 0) continue;
      const std::int64_t sent = frozen_ ? frozenDelta_[i] : 0;
      const std::int64_t delta = std::int64_t{table_.Value(i)} - table_.CommittedValue(i) - sent;
      if (delta != 0) rest.entries.push_back(BatchEntry{name, generations_[i], delta});
    }
  }
  rest.entries.insert(rest.entries.end(), overtaken_.begin(), overtaken_.end());
  if (!rest.entries.empty()) batches.push_back(std::move(rest));
  if (batches.empty()) return;
  std::size_t hits = 0;
  for (const SpilledBatch& batch : batches) {
    for (const BatchEntry& entry : batch.entries) hits += static_cast<std::size_t>(entry.delta);
  }
  if (ReplaceWholeFile(spillPath_, SpillText(batches))) {
    LogError("shared store not reached at stop: %lld hit(s) kept in %s for the next start",
             static_cast<long long>(hits), spillPath_.c_str());
  } else {
    LogError("shared store not reached at stop, and %s cannot be written: %lld hit(s) lost",
             spillPath_.c_str(), static_cast<long long>(hits));
  }
}

int SharedCommit::LiveIndex(const std::string& name) const {
  const auto found = live_.find(name);
  return found == live_.end() ? -1 : found->second;
}

void SharedCommit::Freeze() {
  batch_.clear();
  batchSlots_.clear();
  std::shared_lock<SharedMutex> guard(table_.lock);
  for (const auto& [name, i] : live_) {
    // Entries not yet matched with the store keep their hits until they are.
    if (generations_[i] == 0) continue;
    const std::int64_t delta = std::int64_t{table_.Value(i)} - table_.CommittedValue(i);
    if (delta == 0) continue;
    batch_.push_back(BatchEntry{name, generations_[i], delta});
    batchSlots_.push_back(i);
    frozenDelta_[i] = delta;
    frozenGeneration_[i] = generations_[i];
  }
  batchCounted_ = batch_.size();
  batch_.insert(batch_.end(), overtaken_.begin(), overtaken_.end());
  overtaken_.clear();
  ++sequence_;
  frozen_ = true;
}

namespace {

// Days of the window a pass reads whole: about 70 ms more for 1000 counters with hits on each,
// well inside the shortest timeout.
constexpr int kReadDays = 32;

std::uint32_t DayHits(std::int64_t hits) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(hits, 0, UINT32_MAX));
}

}  // namespace

DayWindow SharedCommit::HistoryWindow() {
  if (history_ == nullptr) return {};
  std::int32_t today = 0;
  {
    std::shared_lock<SharedMutex> guard(table_.lock);
    today = BeginHistoryDay();
  }
  if (readDue_ || readDay_ != today) {
    readDue_ = false;
    readDay_ = today;
    readNext_ = today;
  }
  DayWindow window{today, history_->days()};
  const std::int32_t oldest = today - window.days + 1;
  if (readNext_ >= oldest) {
    window.readCount = std::min(kReadDays, readNext_ - oldest + 1);
    window.readFrom = readNext_ - window.readCount + 1;
  }
  return window;
}

void SharedCommit::Fold(const SharedView& view, const DayWindow& days) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  std::unordered_map<std::string, int> stillLive;
  stillLive.reserve(view.counters.size());
  for (const SharedCounter& counter : view.counters) {
    int i = LiveIndex(counter.name);
    if (i < 0) {
      // Added on another host (or before this one started): appended with the shared total.
      i = AppendEntry(counter.name.c_str());
      if (i < 0) {
        if (!fullLogged_) {
          LogError(
              "shared counter %s does not fit into this host's table; restart the host to "
              "drop the slots of deleted counters",
              counter.name.c_str());
          fullLogged_ = true;
        }
        continue;
      }
      generations_[i] = counter.generation;
      table_.SetValue(i, static_cast<std::int32_t>(counter.total));
      table_.SetCommittedValue(i, static_cast<std::int32_t>(counter.total));
    } else {
      const std::int64_t committed = table_.CommittedValue(i);
      if (generations_[i] != 0 && generations_[i] != counter.generation) {
        // Reset, or deleted and added again, elsewhere: hits of the old generation leave the
        // total; those counted since the freeze go to the store's days with the next batch,
        // which tells the two apart.
        KeepOvertakenHits(i, counter.name);
        table_.SetValue(i, static_cast<std::int32_t>(counter.total));
      } else {
        // The hits that the store has from us for this generation; all other local hits wait.
        const std::int64_t sent = generations_[i] != 0 && frozenGeneration_[i] == counter.generation
                                      ? frozenDelta_[i]
                                      : 0;
        table_.AddToValue(i, counter.total - committed - sent);
      }
      generations_[i] = counter.generation;
      table_.SetCommittedValue(i, static_cast<std::int32_t>(counter.total));
    }
    stillLive.emplace(counter.name, i);
  }
  // Gone from the store: deleted on some host. A delete is never undone by hits in flight.
  for (const auto& [name, i] : live_) {
    if (stillLive.count(name) == 0) {
      DeleteEntry(i);
      generations_[i] = 0;
    }
  }
  live_ = std::move(stillLive);
  if (history_ != nullptr && view.dayCounts) {
    if (days.readCount > 0) {
      // Every live counter's days as the install holds them, zero where it holds none (a
      // counter deleted and added again elsewhere, days set by an import elsewhere).
      for (const auto& [name, i] : live_) {
        for (const SharedDay& day : view.window) history_->Set(i, day.day, 0);
      }
      for (const SharedDay& day : view.window) {
        for (const auto& [name, hits] : day.hits) {
          const int i = LiveIndex(name);
          if (i >= 0) history_->Set(i, day.day, DayHits(hits));
        }
      }
      readNext_ = days.readFrom - 1;
    }
    // The epoch moved: days may have changed anywhere in the window (an import of days, a
    // counter deleted and added again). A reading that began in this very call saw them.
    const bool began = days.readCount > 0 && days.readFrom + days.readCount - 1 == days.today;
    if (view.described && !began) readDue_ = true;
    for (const SharedCounter& counter : view.counters) {
      const int i = LiveIndex(counter.name);
      if (i < 0) continue;
      history_->Set(i, days.today, DayHits(counter.today));
      history_->Set(i, days.today - 1, DayHits(counter.yesterday));
    }
  }
  for (int i : batchSlots_) frozenDelta_[i] = frozenGeneration_[i] = 0;
  batch_.clear();
  batchSlots_.clear();

  if (view.described) {
    std::lock_guard<std::mutex> hold(descriptionsMutex_);
    descriptions_.clear();
    for (const SharedCounter& counter : view.counters) {
      descriptions_.emplace(counter.name, counter.description);
    }
    epoch_ = view.epoch;
  }
}

void SharedCommit::KeepOvertakenHits(int i, const std::string& name) {
  if (history_ == nullptr || generations_[i] == 0) return;
  // The frozen batch carries its own entry with the old generation, resent as it is.
  const std::int64_t frozen = frozenGeneration_[i] == generations_[i] ? frozenDelta_[i] : 0;
  const std::int64_t rest = std::int64_t{table_.Value(i)} - table_.CommittedValue(i) - frozen;
  if (rest > 0) overtaken_.push_back(BatchEntry{name, generations_[i], rest});
}

StoreStatus SharedCommit::Pass() {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  if (importDue_) {
    int imported = 0;
    const StoreStatus status = store_.Import(imports_, imported);
    if (status == StoreStatus::kUnavailable) {
      RecordPass(false, 0, 0);
      return status;
    }
    if (status == StoreStatus::kDone) {
      LogError("shared store: set up this install with %d counter(s) of the settings file",
               imported);
    }
    importDue_ = false;
    imports_.clear();
  }
  // The day this pass's hits land on, whenever they were counted.
  const DayWindow days = HistoryWindow();
  if (!spilled_.empty() && SendSpilled(days) != StoreStatus::kDone) {
    RecordPass(false, 0, 0);
    return StoreStatus::kUnavailable;
  }
  if (!frozen_) Freeze();
  SharedView view;
  const StoreStatus status = store_.Pass(sequence_, batch_, epoch_, days, view);
  if (status != StoreStatus::kDone) {
    RecordPass(false, 0, 0);
    return status;
  }
  frozen_ = false;
  // Acknowledged: the batch is in the store's totals, whether this send or an earlier one
  // applied it. Its overtaken hits advanced no counter.
  std::uint64_t advances = 0;
  for (std::size_t k = 0; k < batchCounted_; ++k) {
    advances += static_cast<std::uint64_t>(batch_[k].delta);
  }
  const int entries = static_cast<int>(batchCounted_);
  Fold(view, days);
  mutableFigures().replicasSeen.store(store_.Replicas().seen, std::memory_order_relaxed);
  RecordPass(true, entries, advances);
  return status;
}

StoreStatus SharedCommit::FinalPass(int budgetMs) {
  const std::int64_t deadline = MonotonicMs() + budgetMs;
  for (;;) {
    const bool fresh = !frozen_;  // only the commit thread passes, so this is stable here
    const StoreStatus status = Pass();
    if (status == StoreStatus::kDone && fresh) return status;
    if (MonotonicMs() >= deadline) {
      if (!spillPath_.empty()) {
        std::lock_guard<std::mutex> conversation(storeMutex_);
        WriteSpill();
      }
      return status;
    }
    if (status != StoreStatus::kDone) SleepMs(100);
  }
}

StoreStatus SharedCommit::Add(const char* name, const char* storedDescription) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  {
    std::shared_lock<SharedMutex> guard(table_.lock);
    const ImportEntry entry{name, 0, {}};
    if (FirstEntryWithoutRoom(table_, {&entry, 1},
                              [this](const std::string& n) { return LiveIndex(n) >= 0; }) >= 0) {
      return StoreStatus::kFull;
    }
  }
  SharedChange change;
  const StoreStatus status = store_.Add(name, storedDescription, change);
  if (status != StoreStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    int i = LiveIndex(name);
    if (i < 0) {
      i = AppendEntry(name);  // room was checked above, and only this object appends
      live_.emplace(name, i);
    } else if (history_ != nullptr) {
      history_->Clear(i);  // a new counter under a name this host still listed
    }
    generations_[i] = change.generation;
    frozenDelta_[i] = frozenGeneration_[i] = 0;
    table_.SetValue(i, 0);
    table_.SetCommittedValue(i, 0);
  }
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  descriptions_[name] = storedDescription;
  return status;
}

StoreStatus SharedCommit::Reset(const char* name, std::int32_t value) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  SharedChange change;
  const StoreStatus status = store_.Reset(name, value, HistoryWindow(), change);
  if (status != StoreStatus::kDone) return status;
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int i = LiveIndex(name);
  if (i >= 0) {
    KeepOvertakenHits(i, name);
    KeepPendingHits(i);
    generations_[i] = change.generation;
    table_.SetValue(i, value);
    table_.SetCommittedValue(i, value);
  }
  return status;
}

StoreStatus SharedCommit::Reset(const char* name, const char* valueText) {
  return Reset(name, ParseDecimal(valueText));
}

StoreStatus SharedCommit::Delete(const char* name) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  SharedChange change;
  const StoreStatus status = store_.Delete(name, HistoryWindow(), change);
  if (status != StoreStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    const int i = LiveIndex(name);
    if (i >= 0) {
      DeleteEntry(i);
      generations_[i] = 0;
      live_.erase(name);
    }
  }
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  descriptions_.erase(name);
  return status;
}

StoreStatus SharedCommit::SetCounters(std::span<const ImportEntry> entries, SharedSet& outcome) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  {
    // Room here for every name new to this host, before the store is asked.
    std::shared_lock<SharedMutex> guard(table_.lock);
    outcome.refused = FirstEntryWithoutRoom(
        table_, entries, [this](const std::string& n) { return LiveIndex(n) >= 0; });
    if (outcome.refused >= 0) return StoreStatus::kFull;
  }
  const StoreStatus status = store_.SetCounters(entries, HistoryWindow(), outcome);
  if (status != StoreStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const ImportEntry& entry = entries[k];
      int i = LiveIndex(entry.name);
      if (i < 0) {
        i = AppendEntry(entry.name.c_str());
        if (i < 0) continue;  // room was checked above
        live_.emplace(entry.name, i);
        frozenDelta_[i] = frozenGeneration_[i] = 0;
      } else {
        KeepOvertakenHits(i, entry.name);
        KeepPendingHits(i);
      }
      // As reset does: hits of the old generation still in flight leave the total.
      generations_[i] = outcome.generations[k];
      table_.SetValue(i, static_cast<std::int32_t>(entry.value));
      table_.SetCommittedValue(i, static_cast<std::int32_t>(entry.value));
    }
  }
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (outcome.added[k]) descriptions_[entries[k].name] = entries[k].description;
  }
  return status;
}

StoreStatus SharedCommit::SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) {
  SharedSet set;
  const StoreStatus status = SetCounters(entries, set);
  outcome.refused = set.refused;
  outcome.added = 0;
  for (bool added : set.added) outcome.added += added ? 1 : 0;
  return status;
}

std::unique_ptr<const DescriptionSnapshot> SharedCommit::Descriptions() const {
  return std::make_unique<SharedDescriptions>(*this);
}

bool SharedCommit::Description(const char* name, char* out, std::size_t size) const {
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  const auto found = descriptions_.find(name);
  if (found == descriptions_.end() || size == 0) return false;
  const std::size_t length = std::min(found->second.size(), size - 1);
  std::memcpy(out, found->second.data(), length);
  out[length] = '\0';
  return true;
}

StoreStatus SharedCommit::SetDays(std::span<const DayEntry> entries) {
  if (history_ == nullptr) return StoreStatus::kDone;
  std::lock_guard<std::mutex> conversation(storeMutex_);
  SharedChange change;
  const StoreStatus status = store_.SetDays(entries, HistoryWindow(), change);
  if (status != StoreStatus::kDone) return status;
  // Other hosts read the days at their next pass: the epoch moved.
  std::unique_lock<SharedMutex> guard(table_.lock);
  ApplyDays(entries);
  return status;
}

}  // namespace vormel
