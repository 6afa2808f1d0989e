// The visitor window: the keyed hash against SipHash-2-4's published vectors, and the table's
// window, capacity, oldest-first forgetting, daily key and thread safety.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "visitor/keyed_hash.h"
#include "visitor/visitor_table.h"

namespace vormel {
namespace {

// Runs each vector through both the one-shot SipHash24 and the incremental SipHasher. The lengths
// sit on both sides of the 8-byte word boundaries (7, 8, 9, 15, 16), so whole words and every tail
// length are reached.
TEST(KeyedHash, MatchesTheReferenceVectors) {
  // Key 00..0f, message 00..n-1 (the reference implementation's vectors).
  const HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } kVectors[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},  {9, 0x9e0082df0ba9e4b0ULL},  {15, 0xa129ca6149be45e5ULL},
      {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  unsigned char message[64];
  // Byte i holds the value i, and each vector hashes the first `length` bytes of this one buffer.
  for (int i = 0; i < 64; ++i) message[i] = static_cast<unsigned char>(i);
  for (const auto& v : kVectors) {
    EXPECT_EQ(SipHash24(key, message, v.length), v.hash) << v.length << " bytes";
    // The same bytes fed in uneven pieces give the same hash.
    SipHasher pieces(key);
    std::size_t at = 0;
    // Pieces grow 1, 2, 3… and the last one is cut to what is left. For length 9 that gives 1, 2,
    // 3, 3, so pieces straddle the word boundary at 8. For length 0 the loop never runs and Finish
    // sees no input.
    for (std::size_t step = 1; at < v.length; ++step) {
      const std::size_t n = std::min(step, v.length - at);
      pieces.Add(message + at, n);
      at += n;
    }
    EXPECT_EQ(pieces.Finish(), v.hash) << v.length << " bytes in pieces";
  }
}

// Keys 1, 2, 3... so a test can tell a renewal happened; `fail` makes the generator fail.
std::atomic<int> keysMade{0};
std::atomic<bool> failKeys{false};
// Each success writes key {n, 0}, with n counting from 1. A failure leaves `key` as it was and
// returns false, so keysMade counts only keys actually made.
bool CountingKey(HashKey& key) {
  if (failKeys) return false;
  key = {static_cast<std::uint64_t>(++keysMade), 0};
  return true;
}

class VisitorTableTest : public ::testing::Test {
 protected:
  // keysMade and failKeys are globals shared by every test, so they are reset here. Without this,
  // the keysMade checks would see keys from earlier tests.
  void SetUp() override {
    keysMade = 0;
    failKeys = false;
  }
};

TEST_F(VisitorTableTest, WindowPerVisitorAndCounter) {
  // The window is 60 seconds with room for 16 pairs. Hit times below are seconds, turned into the
  // milliseconds ShouldCount takes.
  VisitorTable table(60, 16, &CountingKey);
  const std::string firefox = "Mozilla/5.0 Firefox/120.0";
  const std::string chrome = "Mozilla/5.0 Chrome/120.0";
  struct Hit {
    const char* address;
    // Refers to the firefox and chrome strings above, which outlive kHits.
    const std::string& agent;
    const char* counter;
    std::int64_t at;
    bool counts;
    const char* why;
  } kHits[] = {
      {"127.0.0.1", firefox, "a", 100, true, "first hit"},
      {"127.0.0.1", firefox, "a", 101, false, "reload"},
      {"127.0.0.1", firefox, "a", 159, false, "last second of the window"},
      {"127.0.0.1", firefox, "b", 130, true, "another counter"},
      {"127.0.0.2", firefox, "a", 130, true, "another address"},
      {"127.0.0.1", chrome, "a", 130, true, "another User-Agent"},
      {"127.0.0.1", firefox, "a", 160, true, "window over"},
      {"127.0.0.1", firefox, "a", 219, false, "window from the last counted hit"},
      {"127.0.0.2", firefox, "a", 189, false, "second address still inside"},
      {"127.0.0.2", firefox, "a", 190, true, "second address after its window"},
      // The parts are kept apart: moving bytes between them makes another visitor.
      {"127.0.0.1", firefox, "ab", 200, true, "counter ab"},
      {"127.0.0.1a", firefox, "b", 200, true, "address ends where the agent begins"},
  };
  // The 101 s reload does not move the window: 160 s counts because it is 60 s after the counted
  // hit at 100 s. It would not count if the window ran from 101 s.
  for (const Hit& hit : kHits) {
    EXPECT_EQ(table.ShouldCount(hit.address, hit.agent, hit.counter, hit.at * 1000), hit.counts)
        << hit.why;
  }
  // Every hit, across all pairs, was judged under a single key.
  EXPECT_EQ(keysMade, 1);
}

TEST_F(VisitorTableTest, RemembersCapacityPairsAndForgetsTheOldestFirst) {
  constexpr std::size_t kCapacity = 8;
  // The 1000-second window outlasts every time used, so a pair counting again can only mean it was
  // forgotten.
  VisitorTable table(1000, kCapacity, &CountingKey);
  auto visitor = [](std::size_t i) { return "10.0.0." + std::to_string(i); };
  for (std::size_t i = 0; i < kCapacity; ++i) {
    ASSERT_TRUE(table.ShouldCount(visitor(i), "ua", "c", 0));
  }
  EXPECT_EQ(table.size(), kCapacity);
  for (std::size_t i = 0; i < kCapacity; ++i) {
    EXPECT_FALSE(table.ShouldCount(visitor(i), "ua", "c", 1)) << "full table forgot " << i;
  }
  // One more pair: the first one counted goes, the rest stay.
  EXPECT_TRUE(table.ShouldCount(visitor(kCapacity), "ua", "c", 2));
  EXPECT_EQ(table.size(), kCapacity);
  for (std::size_t i = 1; i <= kCapacity; ++i) {
    EXPECT_FALSE(table.ShouldCount(visitor(i), "ua", "c", 3)) << i;
  }
  EXPECT_TRUE(table.ShouldCount(visitor(0), "ua", "c", 3)) << "the oldest was forgotten";
}

TEST_F(VisitorTableTest, ACountedAgainPairBecomesTheYoungest) {
  // A's hit at 10'000 ms is exactly one 10 s window after 0, so it counts and becomes the
  // youngest. That leaves B as the oldest when E needs room.
  VisitorTable table(10, 4, &CountingKey);
  for (const char* v : {"A", "B", "C", "D"}) ASSERT_TRUE(table.ShouldCount(v, "ua", "c", 0));
  ASSERT_TRUE(table.ShouldCount("A", "ua", "c", 10'000));  // window over: counted, moved
  ASSERT_TRUE(table.ShouldCount("E", "ua", "c", 11'000));  // full: forgets B, not A
  EXPECT_EQ(table.size(), 4u);
  EXPECT_FALSE(table.ShouldCount("A", "ua", "c", 12'000));
  EXPECT_TRUE(table.ShouldCount("B", "ua", "c", 12'000));
}

TEST_F(VisitorTableTest, TheDailyKeyForgetsEveryone) {
  // A window of two days is cut to the key's one.
  VisitorTable table(2 * 24 * 60 * 60, 16, &CountingKey);
  // The key lives one day from the first hit at 5 ms. The hit at 5 + kDay - 1 still falls under
  // it; at 5 + kDay a second key is made.
  constexpr std::int64_t kDay = kVisitorKeyMilliseconds;
  ASSERT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 5));
  EXPECT_FALSE(table.ShouldCount("127.0.0.1", "ua", "c", 5 + kDay - 1));
  EXPECT_EQ(keysMade, 1);
  EXPECT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 5 + kDay));
  EXPECT_EQ(keysMade, 2);
  // After renewal only the pair just counted is held: everything remembered under the old key is
  // gone.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.ShouldCount("127.0.0.1", "ua", "c", 6 + kDay));
}

TEST_F(VisitorTableTest, TheWindowIsMeasuredInMilliseconds) {
  // 12'998 ms is 1999 ms after 10'999, although the whole second went from 10 to 12. Only 12'999,
  // a full 2000 ms later, counts again.
  VisitorTable table(2, 16, &CountingKey);
  ASSERT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 10'999));
  EXPECT_FALSE(table.ShouldCount("127.0.0.1", "ua", "c", 12'998)) << "a second turning over";
  EXPECT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 12'999));
}

TEST_F(VisitorTableTest, WithoutAKeyEveryHitCounts) {
  failKeys = true;
  VisitorTable table(60, 16, &CountingKey);
  EXPECT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 0));
  EXPECT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 1));
  // Without a key nothing is stored. The generator is asked again on later calls, which is why the
  // window holds once it succeeds.
  EXPECT_EQ(table.size(), 0u);
  // Once the generator works the window applies.
  failKeys = false;
  EXPECT_TRUE(table.ShouldCount("127.0.0.1", "ua", "c", 2));
  EXPECT_FALSE(table.ShouldCount("127.0.0.1", "ua", "c", 3));
}

TEST_F(VisitorTableTest, AFailedRenewalKeepsTheKeyAndWhatItRemembers) {
  constexpr std::int64_t kDay = kVisitorKeyMilliseconds;
  // The one-day window matches the key's life. A's window ends exactly at kDay, while B's runs to
  // kDay + 10'000.
  VisitorTable table(24 * 60 * 60, 16, &CountingKey);
  ASSERT_TRUE(table.ShouldCount("A", "ua", "c", 0));
  ASSERT_TRUE(table.ShouldCount("B", "ua", "c", kDay - 10'000));
  failKeys = true;
  EXPECT_FALSE(table.ShouldCount("B", "ua", "c", kDay)) << "B's window has 10 s to run";
  // The failed renewal kept both entries and the old key (no second key was made). A then counts
  // at kDay + 1 because its own window ran out.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.ShouldCount("A", "ua", "c", kDay + 1));
  EXPECT_FALSE(table.ShouldCount("A", "ua", "c", kDay + 2));
}

TEST_F(VisitorTableTest, TheSystemGeneratorGivesDifferentKeys) {
  HashKey a;
  HashKey b;
  ASSERT_TRUE(RandomHashKey(a));
  ASSERT_TRUE(RandomHashKey(b));
  // Two random 128-bit keys matching is not expected to happen.
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
}

TEST_F(VisitorTableTest, ThreadsCountEachPairOnce) {
  // Every thread asks for the same 200 pairs inside one window: each pair counts exactly once.
  constexpr int kThreads = 4;
  constexpr int kPairs = 200;
  // No generator is passed, so the table's own one is used. A capacity of 1024 holds all 200
  // pairs, so nothing is forgotten and any extra count must come from threads racing on the same
  // pair.
  VisitorTable table(60, 1024);
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPairs; ++i) {
        if (table.ShouldCount("10.1.0." + std::to_string(i), "ua", "c", 7)) ++counted;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All hits share time 7 ms, inside one window, so each pair may count only for the first thread
  // to reach it.
  EXPECT_EQ(counted, kPairs);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kPairs));
}

}  // namespace
}  // namespace vormel
