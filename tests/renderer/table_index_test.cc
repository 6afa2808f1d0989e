// Counter2 over the store's own table and its name index, locked as the image command locks it,
// while counters are added, deleted and added again: no image advances a counter other than the
// live one of its name, and none misses it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "abi/render_block.h"
#include "store/counter_table.h"

namespace vormel {
namespace {

constexpr int kFillers = 600;
constexpr int kChurned = 5;  // x0 .. x4, at the end of the table, deleted and added again
constexpr int kCycles = 300;
constexpr int kImageThreads = 3;

TEST(TableIndexTest, ChangesUnderImageLoadKeepEveryValueExact) {
  auto table = std::make_unique<CounterTable>();
  for (int i = 0; i < kFillers; ++i) ASSERT_TRUE(table->Append(("f" + std::to_string(i)).c_str()));
  // Under the table's lock like the table itself: the live entry of each churned name, or -1.
  int live[kChurned];
  for (int k = 0; k < kChurned; ++k) {
    ASSERT_TRUE(table->Append(("x" + std::to_string(k)).c_str()));
    live[k] = table->count - 1;
  }
  // The names the images ask for: first, middle and last fillers (entries 0, 300 and 599), and
  // every churned name.
  std::vector<std::string> asked = {"f0", "f300", "f599"};
  const int fillerEntries[] = {0, 300, 599};
  for (int k = 0; k < kChurned; ++k) asked.push_back("x" + std::to_string(k));

  // The error image, to tell an image that found no counter from one that advanced one.
  unsigned char error[kRenderOutputCapacity];
  RenderBlock probe = table->BlockFor("df=nosuch,dd=a", error);
  const std::int32_t errorLength = Counter2(&probe);
  ASSERT_GT(errorLength, 0);

  // Advances each thread saw per entry, and its wrong answers.
  std::vector<std::vector<int>> advanced(kImageThreads, std::vector<int>(kMaxCounters, 0));
  std::vector<int> wrong(kImageThreads, 0);
  std::atomic<int> images{0};
  std::atomic<bool> done{false};
  // The lock lets readers in ahead of a waiting writer; images hold back while a change waits.
  std::atomic<bool> changing{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kImageThreads; ++t) {
    threads.emplace_back([&, t] {
      unsigned char out[kRenderOutputCapacity];
      std::vector<std::string> parameters;
      for (const std::string& name : asked) parameters.push_back("df=" + name + ",dd=a");
      for (std::size_t i = t; !done || i < 200; ++i) {
        const std::size_t which = i % asked.size();
        RenderBlock block = table->BlockFor(parameters[which].c_str(), out);
        while (changing.load()) std::this_thread::yield();
        std::shared_lock<SharedMutex> guard(table->lock);
        const int k = which < 3 ? -1 : static_cast<int>(which - 3);
        const int entry = k < 0 ? fillerEntries[which] : live[k];
        const std::int32_t n = Counter2(&block);
        const bool found =
            n != errorLength || std::memcmp(out, error, static_cast<std::size_t>(n)) != 0;
        if (n <= 0 || found != (entry >= 0)) ++wrong[t];
        if (found && entry >= 0) ++advanced[t][entry];
        images.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  while (images.load() < 50) std::this_thread::yield();
  std::vector<bool> deleted(kMaxCounters, false);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int k = cycle % kChurned;
    const std::string name = "x" + std::to_string(k);
    changing = true;
    bool appended = true;
    {
      std::unique_lock<SharedMutex> guard(table->lock);
      if (live[k] >= 0) {
        table->MarkDeleted(live[k]);
        deleted[live[k]] = true;
        live[k] = -1;
      } else if ((appended = table->Append(name.c_str()))) {
        live[k] = table->count - 1;
      }
    }
    changing = false;
    if (!appended) {
      ADD_FAILURE() << "no room for " << name;
      break;
    }
    // Let some images through between changes.
    const int seen = images.load();
    while (images.load() < seen + 5) std::this_thread::yield();
  }
  done = true;
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kImageThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  ASSERT_EQ(table->count, kFillers + kChurned + kCycles / 2);
  int total = 0;
  for (int i = 0; i < table->count; ++i) {
    int expected = 0;
    for (int t = 0; t < kImageThreads; ++t) expected += advanced[t][i];
    total += expected;
    // A deleted entry was set to 0; an advance after that went to the wrong counter.
    if (deleted[i]) expected = 0;
    ASSERT_EQ(table->Value(i), expected) << "entry " << i;
  }
  EXPECT_GT(total, kCycles);
}

// Whatever the block's index word holds, and while the index is being changed, Counter2 advances
// the right entry: through the index, or by the walk.
TEST(TableIndexTest, EveryIndexWordFindsTheRightEntry) {
  auto table = std::make_unique<CounterTable>();
  for (int i = 0; i < kMaxCounters; ++i) {
    ASSERT_TRUE(table->Append(("n" + std::to_string(i)).c_str()));
  }
  table->MarkDeleted(500);
  struct Case {
    const char* label;
    std::uintptr_t word;  // 1: the table's own index
    bool changing;
  };
  const Case cases[] = {{"index", 1, false},
                        {"index in the middle of a change", 1, true},
                        {"no index", 0, false},
                        {"undefined word", 0xDEAD, false}};
  unsigned char out[kRenderOutputCapacity];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int entry : {0, 499, 500, 501, 999}) {
      const std::string parameters = "df=n" + std::to_string(entry);
      RenderBlock block = table->BlockFor(parameters.c_str(), out);
      if (c.word != 1) block.index = c.word;
      if (c.changing) ++table->nameIndex.generation;
      const std::int32_t before = table->Value(entry);
      ASSERT_GT(Counter2(&block), 0);
      if (c.changing) --table->nameIndex.generation;
      // Entry 500 is deleted: no image advances it.
      EXPECT_EQ(table->Value(entry), before + (entry == 500 ? 0 : 1)) << entry;
    }
  }
  for (int i = 0; i < kMaxCounters; ++i) {
    const bool asked = i == 0 || i == 499 || i == 501 || i == 999;
    ASSERT_EQ(table->Value(i), asked ? 4 : 0) << i;
  }
}

}  // namespace
}  // namespace vormel
