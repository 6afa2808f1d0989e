// Atomic access to one 32-bit counter slot of the table. The slots stay plain int32_t arrays
// (the renderer and the commit pass see the same layout); every reader and writer goes through
// these helpers so that no increment is lost between threads. Headers only: Vormel and Kandri
// both compile it.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace vormel {

inline std::int32_t LoadValue(const std::int32_t& slot) {
  // atomic_ref needs a mutable object; the slot is one, only this view of it is const.
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(slot))
      .load(std::memory_order_relaxed);
}

inline void StoreValue(std::int32_t& slot, std::int32_t value) {
  std::atomic_ref<std::int32_t>(slot).store(value, std::memory_order_relaxed);
}

// Adds one, saturating at the largest 32-bit value; returns the value after the advance.
inline std::int32_t AdvanceValue(std::int32_t& slot) {
  std::atomic_ref<std::int32_t> ref(slot);
  std::int32_t current = ref.load(std::memory_order_relaxed);
  while (current != std::numeric_limits<std::int32_t>::max()) {
    if (ref.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
      return current + 1;
    }
  }
  return current;
}

// Adds `delta` (of either sign) in one atomic step, saturating at the 32-bit limits; concurrent
// advances are kept.
inline void AddToValue(std::int32_t& slot, std::int64_t delta) {
  std::atomic_ref<std::int32_t> ref(slot);
  std::int32_t current = ref.load(std::memory_order_relaxed);
  for (;;) {
    std::int64_t wanted = current + delta;
    if (wanted > std::numeric_limits<std::int32_t>::max()) {
      wanted = std::numeric_limits<std::int32_t>::max();
    }
    if (wanted < std::numeric_limits<std::int32_t>::min()) {
      wanted = std::numeric_limits<std::int32_t>::min();
    }
    if (ref.compare_exchange_weak(current, static_cast<std::int32_t>(wanted),
                                  std::memory_order_relaxed)) {
      return;
    }
  }
}

}  // namespace vormel
