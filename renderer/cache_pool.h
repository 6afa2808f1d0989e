// Caches lent to one thread at a time: Take() hands out a free one (built on first use) for
// the lease's lifetime, or an empty lease when all are out, and the caller then works without.
// Thread-safe; the pool frees its caches when it is destroyed, with the library.
// In place of per-thread caches: a thread_local with a destructor, in a DLL built by mingw-w64,
// is destroyed after the thread's emulated storage is freed, which corrupts the heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace vormel {

template <typename T, std::size_t N>
class CachePool {
  struct Slot;

 public:
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (slot_ != nullptr) slot_->busy.store(false, std::memory_order_release);
    }
    T* get() const { return slot_ != nullptr ? slot_->cache.get() : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

   private:
    friend class CachePool;
    Slot* slot_ = nullptr;
  };

  CachePool() = default;
  CachePool(const CachePool&) = delete;
  CachePool& operator=(const CachePool&) = delete;

  Lease Take() {
    // A thread starts at the slot it had last, so its cache stays its own while threads are
    // fewer than slots. Trivially destructible, so safe as a thread_local.
    thread_local std::size_t hint = N;
    if (hint >= N) hint = next_.fetch_add(1, std::memory_order_relaxed) % N;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t index = (hint + i) % N;
      Slot& slot = slots_[index];
      if (slot.busy.load(std::memory_order_relaxed) ||
          slot.busy.exchange(true, std::memory_order_acquire)) {
        continue;
      }
      hint = index;
      Lease lease;
      lease.slot_ = &slot;
      if (!slot.cache) slot.cache.reset(new (std::nothrow) T());
      return lease;  // empty when the cache could not be built; the flag is let go with it
    }
    return Lease();
  }

 private:
  struct alignas(64) Slot {
    std::atomic<bool> busy{false};
    std::unique_ptr<T> cache;  // touched only by the lease holder
  };

  Slot slots_[N];
  std::atomic<std::size_t> next_{0};
};

}  // namespace vormel
