#include "store/counter_backend.h"

#include "platform/clock.h"

namespace vormel {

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
  return table_.Append(name) ? table_.count - 1 : -1;
}

}  // namespace vormel
