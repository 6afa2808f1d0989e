#include "store/file_backend.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/profile.h"
#include "store/decimal.h"

namespace vormel {
namespace {

// One pass runs at a time, so its scratch space can be static.
struct PassScratch {
  ProfileChange changes[kMaxCounters];
  int indices[kMaxCounters];
  std::int32_t written[kMaxCounters];
  std::int32_t previous[kMaxCounters];
  char texts[kMaxCounters][32];
};

// Modulo 2^32, so a value that wrapped past the largest int still counts its steps.
std::uint32_t Steps(std::int32_t written, std::int32_t previous) {
  return static_cast<std::uint32_t>(written) - static_cast<std::uint32_t>(previous);
}

class FileDescriptions final : public DescriptionSnapshot {
 public:
  explicit FileDescriptions(const char* path) : settings_(path) {}
  void Find(const char* name, const char* missing, char* out, std::size_t size) const override {
    settings_.GetString("desc", name, missing, out, size);
  }

 private:
  ProfileSnapshot settings_;
};

}  // namespace

FileBackend::FileBackend(CounterTable& table, const char* settingsPath)
    : CounterBackend(table), settingsPath_(settingsPath) {}

StoreStatus FileBackend::CommitPass() {
  static PassScratch scratch;
  static std::mutex passMutex;
  std::lock_guard<std::mutex> onePass(passMutex);

  // Shared, so images keep flowing; add, reset and delete wait, which keeps this pass's file
  // write ordered against their own writes.
  std::shared_lock<SharedMutex> guard(table_.lock);
  int changed = 0;
  table_.ForEach([&](int i, const char* name) {
    const std::int32_t value = table_.Value(i);
    if (value == table_.CommittedValue(i) && !retype_[i]) return;
    FormatDecimal(value, scratch.texts[changed], sizeof scratch.texts[changed]);
    scratch.changes[changed] = ProfileChange{name, scratch.texts[changed]};
    scratch.indices[changed] = i;
    scratch.written[changed] = value;
    scratch.previous[changed] = table_.CommittedValue(i);
    ++changed;
  });
  if (changed == 0) {
    RecordPass(true, 0, 0);
    return StoreStatus::kDone;
  }
  const std::int32_t day = BeginHistoryDay();
  bool journaled = false;
  if (historyFile_) {
    HistoryRecord record;
    for (int k = 0; k < changed; ++k) {
      record.Hits(scratch.changes[k].key, day, Steps(scratch.written[k], scratch.previous[k]),
                  scratch.written[k]);
    }
    journaled = Journal(record);
  }
  if (!WriteProfileStrings("counter", {scratch.changes, static_cast<std::size_t>(changed)},
                           settingsPath_)) {
    TakeBack(journaled);
    RecordPass(false, 0, 0);
    LogError("could not write %d changed counter value(s) to %s; retrying next pass", changed,
             settingsPath_);
    return StoreStatus::kWriteFailed;
  }
  // committedValues is written by this pass and by delete (which holds the lock alone).
  std::uint64_t advances = 0;
  for (int k = 0; k < changed; ++k) {
    table_.SetCommittedValue(scratch.indices[k], scratch.written[k]);
    retype_[scratch.indices[k]] = false;
    const std::uint32_t steps = Steps(scratch.written[k], scratch.previous[k]);
    advances += steps;
    AddDayHits(scratch.indices[k], day, steps);
  }
  RecordPass(true, changed, advances);
  return StoreStatus::kDone;
}

// One try: the file is local, a second one at once would meet the same fault.
StoreStatus FileBackend::FinalPass(int) { return CommitPass(); }

StoreStatus FileBackend::Add(const char* name, const char* storedDescription) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  if (table_.FindCounter(name) >= 0) return StoreStatus::kExists;
  const ImportEntry entry{name, 0, {}};
  if (FirstEntryWithoutRoom(table_, {&entry, 1}, [](const std::string&) { return false; }) >= 0) {
    return StoreStatus::kFull;
  }
  HistoryRecord record;
  record.Added(name, 0);
  const bool journaled = Journal(record);
  // The description first: a stray desc key is harmless, a counter key is an entry.
  if (!WriteProfileString("desc", name, storedDescription, settingsPath_)) {
    TakeBack(journaled);
    return StoreStatus::kWriteFailed;
  }
  if (!WriteProfileString("counter", name, "0", settingsPath_)) {
    TakeBack(journaled);
    WriteProfileString("desc", name, nullptr, settingsPath_);
    return StoreStatus::kWriteFailed;
  }
  AppendEntry(name);  // room was checked above, under the same hold
  return StoreStatus::kDone;
}

StoreStatus FileBackend::Reset(const char* name, const char* valueText) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return StoreStatus::kNotFound;
  const std::int32_t day = BeginHistoryDay();
  const std::uint32_t pending = PendingHits(index);
  HistoryRecord record;
  record.Hits(name, day, pending, ParseDecimal(valueText));
  const bool journaled = Journal(record);
  // The file keeps the text as typed; the next load reads it as the table does now.
  if (!WriteProfileString("counter", name, valueText, settingsPath_)) {
    TakeBack(journaled);
    return StoreStatus::kWriteFailed;
  }
  // The hits counted before the reset happened: they stay in today's.
  AddDayHits(index, day, pending);
  // The file holds the new value: no advance for the next pass to count. It still rewrites a
  // text that is not the number's own form ("12abc" becomes "12"), as it always has.
  const std::int32_t value = ParseDecimal(valueText);
  table_.SetValue(index, value);
  table_.SetCommittedValue(index, value);
  char canonical[32];
  FormatDecimal(value, canonical, sizeof canonical);
  retype_[index] = std::strcmp(canonical, valueText) != 0;
  return StoreStatus::kDone;
}

StoreStatus FileBackend::Delete(const char* name) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return StoreStatus::kNotFound;
  HistoryRecord record;
  record.Deleted(name);
  const bool journaled = Journal(record);
  // Once the counter key is gone the entry is gone at the next load: that is the change.
  if (!WriteProfileString("counter", name, nullptr, settingsPath_)) {
    TakeBack(journaled);
    return StoreStatus::kWriteFailed;
  }
  DeleteEntry(index);
  retype_[index] = false;
  if (!WriteProfileString("desc", name, nullptr, settingsPath_)) {
    LogError("%s: the description of deleted counter %s could not be removed", settingsPath_, name);
  }
  return StoreStatus::kDone;
}

StoreStatus FileBackend::SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  std::vector<int> indices;
  indices.reserve(entries.size());
  for (const ImportEntry& entry : entries)
    indices.push_back(table_.FindCounter(entry.name.c_str()));
  // Room for every new name, counted before anything is written.
  std::size_t k = 0;
  outcome.refused =
      FirstEntryWithoutRoom(table_, entries, [&](const std::string&) { return indices[k++] >= 0; });
  if (outcome.refused >= 0) return StoreStatus::kFull;

  std::vector<std::string> values;  // alive for the write
  values.reserve(entries.size());
  std::vector<SectionChange> changes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char* name = entries[i].name.c_str();
    values.push_back(std::to_string(entries[i].value));
    changes.push_back({"counter", name, values.back().c_str()});
    if (indices[i] < 0) changes.push_back({"desc", name, entries[i].description.c_str()});
  }
  const std::int32_t day = BeginHistoryDay();
  std::vector<std::uint32_t> pending(entries.size(), 0);
  HistoryRecord record;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto value = static_cast<std::int32_t>(entries[i].value);
    if (indices[i] >= 0) {
      pending[i] = PendingHits(indices[i]);
      record.Hits(entries[i].name, day, pending[i], value);
    } else {
      record.Added(entries[i].name, value);
    }
  }
  const bool journaled = Journal(record);
  // The file first, in one replacement: the table changes only once the file holds them all.
  if (!WriteProfileSections(changes, settingsPath_)) {
    TakeBack(journaled);
    return StoreStatus::kWriteFailed;
  }
  outcome.added = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto value = static_cast<std::int32_t>(entries[i].value);
    if (indices[i] >= 0) {
      // As reset does.
      AddDayHits(indices[i], day, pending[i]);
      table_.SetValue(indices[i], value);
      table_.SetCommittedValue(indices[i], value);
      retype_[indices[i]] = false;
    } else {
      const int index = AppendEntry(entries[i].name.c_str());  // room was checked above
      // The file already holds this value: nothing for the commit pass to write.
      table_.SetValue(index, value);
      table_.SetCommittedValue(index, value);
      ++outcome.added;
    }
  }
  return StoreStatus::kDone;
}

StoreStatus FileBackend::SetDays(std::span<const DayEntry> entries) {
  std::unique_lock<SharedMutex> guard(table_.lock);
  if (history_ == nullptr) return StoreStatus::kDone;
  if (historyFile_) {
    BeginHistoryDay();
    HistoryRecord record;
    for (const DayEntry& entry : entries) record.Day(entry.name, entry.day, entry.hits);
    // One record, whole or dropped at the next load: all or nothing.
    if (!Journal(record)) return StoreStatus::kWriteFailed;
  }
  ApplyDays(entries);
  return StoreStatus::kDone;
}

void FileBackend::OpenHistory(std::string path) {
  if (history_ == nullptr) return;
  std::unique_lock<SharedMutex> guard(table_.lock);
  historyFile_ = std::make_unique<HistoryFile>(std::move(path));
  historyFile_->Load(table_, *history_, WallNow());
}

bool FileBackend::Journal(const HistoryRecord& record) {
  return historyFile_ && historyFile_->Append(record, table_, *history_);
}

void FileBackend::TakeBack(bool journaled) {
  if (journaled) historyFile_->TakeBack();
}

std::unique_ptr<const DescriptionSnapshot> FileBackend::Descriptions() const {
  return std::make_unique<FileDescriptions>(settingsPath_);
}

}  // namespace vormel
