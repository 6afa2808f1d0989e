/*
 * Mirrors a CounterTable into plain maps that a test can read back. The constructor copies
 * committed values, and CommitPass copies each changed live value into values_ and into the
 * table's committed column. Add, Reset, Delete, SetCounters and SetDays take mutex_ first and then
 * the table's exclusive lock, and while a test has set failure_ they answer it without changing
 * anything. Stored, Description and ResetText read the maps under mutex_ alone, while Descriptions
 * hands out a copy of descriptions_ that later changes do not reach.
 */
#include "tests/support/memory_backend.h"

#include <cstdio>
#include <shared_mutex>
#include <vector>

#include "store/decimal.h"

namespace vormel::testing {
namespace {

// A snapshot that owns its copy of the map, so Find answers as of the moment Descriptions was
// called.
class MemoryDescriptions final : public DescriptionSnapshot {
 public:
  explicit MemoryDescriptions(std::map<std::string, std::string> held) : held_(std::move(held)) {}
  void Find(const char* name, const char* missing, char* out, std::size_t size) const override {
    const auto found = held_.find(name);
    // snprintf cuts the text to size - 1 bytes and ends it with NUL; a name not held yields the
    // caller's missing text instead.
    std::snprintf(out, size, "%s", found == held_.end() ? missing : found->second.c_str());
  }

 private:
  std::map<std::string, std::string> held_;
};

// Returns a copy of the value held under name, or nullopt; the three readers at the end share it.
template <typename Value>
std::optional<Value> Held(const std::map<std::string, Value>& map, const std::string& name) {
  const auto found = map.find(name);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

MemoryBackend::MemoryBackend(CounterTable& table, std::map<std::string, std::string> descriptions)
    : CounterBackend(table), descriptions_(std::move(descriptions)) {
  std::shared_lock<SharedMutex> guard(table_.lock);
  table_.ForEach([&](int i, const char* name) {
    // Entries whose name starts with a space get no value here, and CommitPass skips them the same
    // way.
    if (name[0] != ' ') values_[name] = table_.CommittedValue(i);
  });
}

StoreStatus MemoryBackend::CommitPass() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A failed pass is still recorded, as unsuccessful with no entries and no advances.
  if (failure_ != StoreStatus::kDone) {
    RecordPass(false, 0, 0);
    return failure_;
  }
  std::shared_lock<SharedMutex> guard(table_.lock);
  int entries = 0;
  std::uint64_t advances = 0;
  const std::int32_t day = BeginHistoryDay();
  table_.ForEach([&](int i, const char* name) {
    const std::int32_t value = table_.Value(i);
    if (name[0] == ' ' || value == table_.CommittedValue(i)) return;
    // Unsigned subtraction gives the forward distance even across an int32 wrap: committed
    // 2147483647 and live -2147483648 give 1 step.
    const std::uint32_t steps =
        static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(table_.CommittedValue(i));
    advances += steps;
    AddDayHits(i, day, steps);
    values_[name] = value;
    // Raising the committed value to the live one is what keeps the next pass from counting the
    // same steps again.
    table_.SetCommittedValue(i, value);
    ++entries;
  });
  RecordPass(true, entries, advances);
  return StoreStatus::kDone;
}

// The budget is ignored; a final pass is one more commit.
StoreStatus MemoryBackend::FinalPass(int) { return CommitPass(); }

StoreStatus MemoryBackend::Add(const char* name, const char* storedDescription) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_ != StoreStatus::kDone) return failure_;
  std::unique_lock<SharedMutex> guard(table_.lock);
  // A duplicate name is refused before the table or any map changes.
  if (table_.FindCounter(name) >= 0) return StoreStatus::kExists;
  if (AppendEntry(name) < 0) return StoreStatus::kFull;
  values_[name] = 0;
  descriptions_[name] = storedDescription;
  // So ResetText answers none for this counter until its next Reset.
  resetTexts_.erase(name);
  return StoreStatus::kDone;
}

StoreStatus MemoryBackend::Reset(const char* name, const char* valueText) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_ != StoreStatus::kDone) return failure_;
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return StoreStatus::kNotFound;
  // Runs while the entry still holds its old live and committed values, which the calls below
  // overwrite.
  KeepPendingHits(index);
  values_[name] = ParseDecimal(valueText);
  resetTexts_[name] = valueText;
  table_.SetValue(index, ParseDecimal(valueText));
  // Live and committed set equal, so the next CommitPass finds no change here and records no
  // advance.
  table_.SetCommittedValue(index, ParseDecimal(valueText));
  return StoreStatus::kDone;
}

StoreStatus MemoryBackend::Delete(const char* name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_ != StoreStatus::kDone) return failure_;
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return StoreStatus::kNotFound;
  DeleteEntry(index);
  values_.erase(name);
  descriptions_.erase(name);
  resetTexts_.erase(name);
  return StoreStatus::kDone;
}

StoreStatus MemoryBackend::SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_ != StoreStatus::kDone) return failure_;
  std::unique_lock<SharedMutex> guard(table_.lock);
  // Room is checked for the whole batch before anything changes, with names already in the table
  // needing none; a batch that does not fit leaves table and maps untouched.
  outcome.refused = FirstEntryWithoutRoom(table_, entries, [&](const std::string& name) {
    return table_.FindCounter(name.c_str()) >= 0;
  });
  if (outcome.refused >= 0) return StoreStatus::kFull;
  // Only new names count as added and take the entry's description; an existing counter keeps its
  // own description and has its pending hits kept, as in Reset.
  outcome.added = 0;
  for (const ImportEntry& entry : entries) {
    int index = table_.FindCounter(entry.name.c_str());
    if (index < 0) {
      index = AppendEntry(entry.name.c_str());
      descriptions_[entry.name] = entry.description;
      ++outcome.added;
    } else {
      KeepPendingHits(index);
    }
    values_[entry.name] = entry.value;
    resetTexts_.erase(entry.name);
    table_.SetValue(index, static_cast<std::int32_t>(entry.value));
    table_.SetCommittedValue(index, static_cast<std::int32_t>(entry.value));
  }
  return StoreStatus::kDone;
}

StoreStatus MemoryBackend::SetDays(std::span<const DayEntry> entries) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_ != StoreStatus::kDone) return failure_;
  std::unique_lock<SharedMutex> guard(table_.lock);
  ApplyDays(entries);
  return StoreStatus::kDone;
}

std::unique_ptr<const DescriptionSnapshot> MemoryBackend::Descriptions() const {
  // Called under the table's shared hold, and every change of descriptions_ holds the table's
  // lock alone: taking mutex_ here would invert the order Add takes them in and deadlock.
  return std::make_unique<MemoryDescriptions>(descriptions_);
}

void MemoryBackend::FailWith(StoreStatus status) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = status;
}

std::optional<std::int64_t> MemoryBackend::Stored(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return Held(values_, name);
}

std::optional<std::string> MemoryBackend::Description(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return Held(descriptions_, name);
}

std::optional<std::string> MemoryBackend::ResetText(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return Held(resetTexts_, name);
}

}  // namespace vormel::testing
