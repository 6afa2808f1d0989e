// The settings file as the counters' backend: section `counter` holds the values, section
// `desc` the stored descriptions. Built by CounterStore over its table and its settings path
// (a buffer the store owns and outlives this object). Every change writes the file first and
// reaches the table only once the file holds it, with the table's lock held alone, so a commit
// pass never interleaves; passes hold the lock shared, so images keep flowing. With a history
// file (OpenHistory), each change and pass first writes its record there (store/history_file.h)
// and takes it back when the settings file refuses the change.
#pragma once

#include <memory>
#include <string>

#include "store/counter_backend.h"
#include "store/history_file.h"

namespace vormel {

class FileBackend final : public CounterBackend {
 public:
  FileBackend(CounterTable& table, const char* settingsPath);

  // Writes every changed value in one replacement of the file; committed values move only for
  // what reached the file. kWriteFailed when the write failed.
  StoreStatus CommitPass() override;
  StoreStatus FinalPass(int budgetMs) override;
  StoreStatus Add(const char* name, const char* storedDescription) override;
  StoreStatus Reset(const char* name, const char* valueText) override;
  StoreStatus Delete(const char* name) override;
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) override;
  std::unique_ptr<const DescriptionSnapshot> Descriptions() const override;
  // Writes the days to the history file first, all or nothing; kWriteFailed when it could not.
  StoreStatus SetDays(std::span<const DayEntry> entries) override;

  // After AttachHistory with a history: keeps the days in the file at `path`, loading them now.
  void OpenHistory(std::string path);

 private:
  // Writes `record` before a change; false when there is no history file or it was not written.
  bool Journal(const HistoryRecord& record);
  // The change of the record Journal wrote failed.
  void TakeBack(bool journaled);

  const char* settingsPath_;
  std::unique_ptr<HistoryFile> historyFile_;  // null without history
  // Entries whose reset text ("12abc") the next pass rewrites as their number, as a pass
  // rewrites any changed value. Set by reset (lock held alone), cleared by the pass.
  bool retype_[kMaxCounters] = {};
};

}  // namespace vormel
