// A counter backend in memory, for tests of what sits above the store (as a fake file system
// serves tests of a build tool): what it holds is a map, and a test can make every operation
// fail with a chosen status. Built over the store's table, which outlives it; thread-safe (its
// own mutex, then the table's lock, as the real backends take them; Descriptions, called under
// the table's shared hold, takes only that hold).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/counter_backend.h"

namespace vormel::testing {

class MemoryBackend final : public CounterBackend {
 public:
  // Holds the table's entries as they are at construction, with `descriptions` (name to stored
  // description) as their stored descriptions.
  explicit MemoryBackend(CounterTable& table, std::map<std::string, std::string> descriptions = {});

  StoreStatus CommitPass() override;
  StoreStatus FinalPass(int budgetMs) override;
  StoreStatus Add(const char* name, const char* storedDescription) override;
  StoreStatus Reset(const char* name, const char* valueText) override;
  StoreStatus Delete(const char* name) override;
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) override;
  std::unique_ptr<const DescriptionSnapshot> Descriptions() const override;
  StoreStatus SetDays(std::span<const DayEntry> entries) override;

  // Every later operation answers `status` and changes nothing; kDone heals.
  void FailWith(StoreStatus status);
  // The value held for `name`; none when it holds no such counter.
  std::optional<std::int64_t> Stored(const std::string& name) const;
  std::optional<std::string> Description(const std::string& name) const;
  // The text the last Reset of `name` was handed, as typed; none when no reset came since the
  // counter was added or set.
  std::optional<std::string> ResetText(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> values_;
  std::map<std::string, std::string> descriptions_;
  std::map<std::string, std::string> resetTexts_;
  StoreStatus failure_ = StoreStatus::kDone;
};

}  // namespace vormel::testing
