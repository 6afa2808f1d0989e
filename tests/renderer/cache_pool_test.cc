/*
 * Tests CachePool's leases: a pool of N caches gives each to one holder at a time, refuses a Take
 * once all are out, hands a returned cache back with its contents, prefers the cache a thread last
 * held, and under more threads than caches never lets two holders share one. Scratch records
 * holders and uses so sharing and lost uses show.
 */
#include "renderer/cache_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace vormel {
namespace {

struct Scratch {
  int holders = 0;  // plain on purpose: two holders at once is a data race the sanitizer sees
  long uses = 0;
};

TEST(CachePool, EachCacheHasOneHolderAndKeepsItsContents) {
  CachePool<Scratch, 3> pool;
  std::set<Scratch*> held;
  {
    auto a = pool.Take();
    auto b = pool.Take();
    auto c = pool.Take();
    ASSERT_TRUE(a && b && c);
    held = {a.get(), b.get(), c.get()};
    EXPECT_EQ(held.size(), 3u);
    EXPECT_FALSE(pool.Take()) << "every cache is out";
    b.get()->uses = 42;
    Scratch* returned = b.get();
    { auto gone = std::move(b); }
    auto again = pool.Take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), returned) << "the one free cache";
    EXPECT_EQ(again.get()->uses, 42) << "a cache keeps what it learned";
  }
  // All three leases are back by now, so this Take must reuse one of them rather than make a
  // fourth.
  auto after = pool.Take();
  EXPECT_TRUE(held.count(after.get()) == 1) << "no new cache once all are back";
}

TEST(CachePool, AThreadGetsBackTheCacheItHadLast) {
  CachePool<Scratch, 8> pool;
  Scratch* first = nullptr;
  { first = pool.Take().get(); }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pool.Take().get(), first);
  // Another thread starts elsewhere while the first one's cache is free.
  Scratch* other = nullptr;
  // A new thread has no last cache, and is expected not to get the first thread's even though it
  // is free.
  std::thread([&] { other = pool.Take().get(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, first);
}

TEST(CachePool, ThreadsBeyondThePoolNeverShareACache) {
  constexpr int kThreads = 8;
  constexpr int kTakes = 3000;
  CachePool<Scratch, 3> pool;
  std::atomic<long> granted{0};
  std::atomic<long> refused{0};
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTakes; ++i) {
        auto lease = pool.Take();
        if (!lease) {
          refused.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        Scratch& s = *lease.get();
        // If two threads held s at once, holders would pass 1 here, or the race would show under a
        // thread sanitizer.
        if (++s.holders != 1) shared.fetch_add(1, std::memory_order_relaxed);
        ++s.uses;
        --s.holders;
        granted.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(shared.load(), 0);
  // Each Take is granted or refused, so together they cover 8 × 3000 = 24000 attempts.
  EXPECT_EQ(granted.load() + refused.load(), long{kThreads} * kTakes);
  long uses = 0;
  // Taking all three caches back and summing their uses must give granted, so no use was lost.
  std::vector<CachePool<Scratch, 3>::Lease> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(pool.Take());
    if (all.back()) uses += all.back().get()->uses;
  }
  EXPECT_EQ(uses, granted.load()) << "every use landed in a cache that is still there";
}

}  // namespace
}  // namespace vormel
