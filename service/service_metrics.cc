#include "service/service_metrics.h"

namespace vormel {

namespace {

// Threads take shards in turn as they first count; more threads than shards share them,
// which atomic increments keep correct.
std::size_t ThisThreadsShard(std::size_t shards) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

}  // namespace

void ServiceMetrics::CountNotCounted(NotCounted reason) {
  shards_[ThisThreadsShard(kShards)].notCounted[static_cast<std::size_t>(reason)].fetch_add(
      1, std::memory_order_relaxed);
}

std::uint64_t ServiceMetrics::NotCountedTotal(NotCounted reason) const {
  std::uint64_t total = 0;
  for (const Shard& shard : shards_) {
    total += shard.notCounted[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
  }
  return total;
}

}  // namespace vormel
