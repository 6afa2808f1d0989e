#include "store/shared_commit.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/event.h"
#include "platform/log.h"

namespace vormel {

SharedCommit::SharedCommit(CounterTable& table, SharedStore& store,
                           std::vector<ImportEntry> imports)
    : table_(table), store_(store), imports_(std::move(imports)) {
  batch_.reserve(kMaxCounters);
  batchSlots_.reserve(kMaxCounters);
  std::shared_lock<SharedMutex> guard(table_.lock);
  table_.ForEach([this](int i, const char* name) {
    if (name[0] != ' ') live_.emplace(name, i);
  });
}

std::int64_t SharedCommit::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  ++sequence_;
  frozen_ = true;
}

void SharedCommit::Fold(const SharedView& view) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  std::unordered_map<std::string, int> stillLive;
  stillLive.reserve(view.counters.size());
  for (const SharedCounter& counter : view.counters) {
    int i = LiveIndex(counter.name);
    if (i < 0) {
      // Added on another host (or before this one started): appended with the shared total.
      if (!table_.Append(counter.name.c_str())) {
        if (!fullLogged_) {
          LogError(
              "shared counter %s does not fit into this host's table; restart the host to "
              "drop the slots of deleted counters",
              counter.name.c_str());
          fullLogged_ = true;
        }
        continue;
      }
      i = table_.count - 1;
      generations_[i] = counter.generation;
      table_.SetValue(i, static_cast<std::int32_t>(counter.total));
      table_.SetCommittedValue(i, static_cast<std::int32_t>(counter.total));
    } else {
      const std::int64_t committed = table_.CommittedValue(i);
      if (generations_[i] != 0 && generations_[i] != counter.generation) {
        // Reset, or deleted and added again, elsewhere: hits of the old generation are void.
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
      table_.MarkDeleted(i);
      generations_[i] = 0;
    }
  }
  live_ = std::move(stillLive);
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

SharedStatus SharedCommit::Pass() {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  if (importDue_) {
    int imported = 0;
    const SharedStatus status = store_.Import(imports_, imported);
    if (status == SharedStatus::kUnavailable) return status;
    if (status == SharedStatus::kDone) {
      LogError("shared store: set up this install with %d counter(s) of the settings file",
               imported);
    }
    importDue_ = false;
    imports_.clear();
  }
  if (!frozen_) Freeze();
  SharedView view;
  const SharedStatus status = store_.Pass(sequence_, batch_, epoch_, view);
  if (status != SharedStatus::kDone) return status;
  frozen_ = false;
  Fold(view);
  lastPassMs_.store(NowMs(), std::memory_order_relaxed);
  return status;
}

SharedStatus SharedCommit::FinalPass(int budgetMs) {
  const std::int64_t deadline = NowMs() + budgetMs;
  for (;;) {
    const bool fresh = !frozen_;  // only the commit thread passes, so this is stable here
    const SharedStatus status = Pass();
    if ((status == SharedStatus::kDone && fresh) || NowMs() >= deadline) return status;
    if (status != SharedStatus::kDone) SleepMs(100);
  }
}

SharedStatus SharedCommit::Add(const char* name, const char* storedDescription) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  {
    std::shared_lock<SharedMutex> guard(table_.lock);
    const int length = static_cast<int>(std::strlen(name));
    if (LiveIndex(name) < 0 &&
        (table_.count >= kMaxCounters || table_.NamesUsed() + length + 1 > kNamesCapacity)) {
      return SharedStatus::kFull;
    }
  }
  SharedChange change;
  const SharedStatus status = store_.Add(name, storedDescription, change);
  if (status != SharedStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    int i = LiveIndex(name);
    if (i < 0) {
      table_.Append(name);  // room was checked above, and only this object appends
      i = table_.count - 1;
      live_.emplace(name, i);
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

SharedStatus SharedCommit::Reset(const char* name, std::int32_t value) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  SharedChange change;
  const SharedStatus status = store_.Reset(name, value, change);
  if (status != SharedStatus::kDone) return status;
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int i = LiveIndex(name);
  if (i >= 0) {
    generations_[i] = change.generation;
    table_.SetValue(i, value);
    table_.SetCommittedValue(i, value);
  }
  return status;
}

SharedStatus SharedCommit::Delete(const char* name) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  SharedChange change;
  const SharedStatus status = store_.Delete(name, change);
  if (status != SharedStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    const int i = LiveIndex(name);
    if (i >= 0) {
      table_.MarkDeleted(i);
      generations_[i] = 0;
      live_.erase(name);
    }
  }
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  descriptions_.erase(name);
  return status;
}

SharedStatus SharedCommit::SetCounters(std::span<const ImportEntry> entries, SharedSet& outcome) {
  std::lock_guard<std::mutex> conversation(storeMutex_);
  {
    // Room here for every name new to this host, before the store is asked.
    std::shared_lock<SharedMutex> guard(table_.lock);
    int count = table_.count;
    int namesUsed = table_.NamesUsed();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (LiveIndex(entries[k].name) >= 0) continue;
      namesUsed += static_cast<int>(entries[k].name.size()) + 1;
      if (++count > kMaxCounters || namesUsed > kNamesCapacity) {
        outcome.refused = static_cast<int>(k);
        return SharedStatus::kFull;
      }
    }
  }
  const SharedStatus status = store_.SetCounters(entries, outcome);
  if (status != SharedStatus::kDone) return status;
  {
    std::unique_lock<SharedMutex> guard(table_.lock);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const ImportEntry& entry = entries[k];
      int i = LiveIndex(entry.name);
      if (i < 0) {
        if (!table_.Append(entry.name.c_str())) continue;  // room was checked above
        i = table_.count - 1;
        live_.emplace(entry.name, i);
        frozenDelta_[i] = frozenGeneration_[i] = 0;
      }
      // As reset does: hits of the old generation still in flight are void.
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

bool SharedCommit::Description(const char* name, char* out, std::size_t size) const {
  std::lock_guard<std::mutex> hold(descriptionsMutex_);
  const auto found = descriptions_.find(name);
  if (found == descriptions_.end() || size == 0) return false;
  const std::size_t length = std::min(found->second.size(), size - 1);
  std::memcpy(out, found->second.data(), length);
  out[length] = '\0';
  return true;
}

}  // namespace vormel
