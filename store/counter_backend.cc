/*
 * Shared helpers of every backend: pass figures, table appends and deletes that keep the day
 * history in step, and hits carried into the history. Each history step does nothing while no
 * history is attached, so AttachHistory must come before the first pass for days to be kept.
 */
#include "store/counter_backend.h"

#include "platform/clock.h"

namespace vormel {

// A failed pass only counts itself; the other figures keep describing the last good pass, so
// lastGoodPassMs ages until one succeeds.
void CounterBackend::RecordPass(bool good, int entries, std::uint64_t advances) {
  if (!good) {
    figures_.failedPasses.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  figures_.advancesWritten.fetch_add(advances, std::memory_order_relaxed);
  figures_.lastPassEntries.store(entries, std::memory_order_relaxed);
  figures_.goodPasses.fetch_add(1, std::memory_order_relaxed);
  figures_.lastGoodPassMs.store(MonotonicMs(), std::memory_order_relaxed);
}

int CounterBackend::AppendEntry(const char* name) {
  if (!table_.Append(name)) return -1;
  // After a successful append the new entry sits at count - 1; its days are cleared so that index
  // starts empty, whatever the history held there.
  if (history_ != nullptr) history_->Clear(table_.count - 1);
  return table_.count - 1;
}

void CounterBackend::DeleteEntry(int i) {
  table_.MarkDeleted(i);
  if (history_ != nullptr) history_->Clear(i);
}

std::int32_t CounterBackend::BeginHistoryDay() {
  if (history_ == nullptr) return 0;
  const std::int32_t today = Today();
  history_->Roll(today);
  return today;
}

void CounterBackend::KeepPendingHits(int i) {
  if (history_ == nullptr) return;
  // Taken in 64 bits so that a value below the committed one gives a negative difference, which is
  // skipped; value 105 over committed 100 puts 5 hits on today.
  const std::int64_t pending = std::int64_t{table_.Value(i)} - table_.CommittedValue(i);
  if (pending > 0) AddDayHits(i, BeginHistoryDay(), static_cast<std::uint32_t>(pending));
}

void CounterBackend::ApplyDays(std::span<const DayEntry> entries) {
  if (history_ == nullptr) return;
  // The ring moves only with passes that carry hits: without this, an import into an install
  // that has counted nothing yet today would find no day to set.
  BeginHistoryDay();
  for (const DayEntry& entry : entries) {
    const int i = table_.FindCounter(entry.name.c_str());
    if (i >= 0) history_->Set(i, entry.day, entry.hits);
  }
}

}  // namespace vormel
