// Hits per day on a shared store: hosts (whole CounterStores, each in a home of its own) over
// one install on a real redis-server, on an injected clock. The hosts show the install's days,
// not only their own hits; a pass that straddles midnight puts its hits on the day it began;
// delete drops a counter's days and reset keeps them, with the hits it overtook on any host but
// not those of a counter deleted before; an import of days reaches every host;
// hits kept in the spill file or held back by an outage land once, on the day they are sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "redis_process.h"
#include "store/counter_store.h"
#include "store/redis/redis_store.h"
#include "tests/support/temp_home.h"

namespace vormel {
namespace {

using testing::RedisProcess;
using testing::TempHome;

constexpr std::int64_t kDay = 86400;

// The injected wall clock: `now`; when `jump` is set, the next read still answers `now` and
// every later one `jump` (a pass that begins before midnight and ends after it).
std::atomic<std::int64_t> now{0};
std::atomic<std::int64_t> jump{0};
std::int64_t TestClock() {
  const std::int64_t answer = now.load();
  const std::int64_t later = jump.exchange(0);
  if (later != 0) now.store(later);
  return answer;
}

// A host: its home with a settings file naming the install, and its store, passing only when
// told (commit=3600). Days end at UTC midnight.
class Host {
 public:
  Host(const RedisProcess& redis, int historyDays) {
    std::string settings =
        "[global]\ncommit=3600\ntz=+0000\ninstall=d\nstore=" + redis.Url() + "\n";
    if (historyDays > 0) settings += "history=" + std::to_string(historyDays) + "\n";
    home_.WriteSettings(settings);
    Open();
  }
  // Stops the store (its final pass); Open starts a new one in the same home.
  void Stop() { store_.reset(); }
  void Open() {
    ::setenv("VORMEL_HOME", home_.dir().c_str(), 1);
    store_ = std::make_unique<CounterStore>(&OpenRedisStore);
    store_->SetWallClockForTests(&TestClock);
  }
  CounterStore& store() { return *store_; }
  void Hit(const char* name, int times) {
    std::int32_t value = 0;
    for (int k = 0; k < times; ++k) ASSERT_TRUE(store_->Hit(name, value)) << name;
  }
  void Pass() { ASSERT_GE(store_->CommitPass(), 0); }
  // The `count` days ending today, oldest first; empty when the host has no such counter.
  std::vector<std::uint32_t> Days(const char* name, int count) {
    std::vector<std::uint32_t> days(static_cast<std::size_t>(count));
    if (!store_->CounterDays(name, count, days.data())) days.clear();
    return days;
  }

 private:
  TempHome home_;
  std::unique_ptr<CounterStore> store_;
};

using Days = std::vector<std::uint32_t>;

class SharedDaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_ = RedisProcess::Server();
    ASSERT_TRUE(redis_);
    // Noon, ten days after the machine's today: the history never rolls back, and the stores'
    // first passes ran on the machine's clock.
    today_ = DayOf(SystemWallClock(), DayZone{true, 0}) + 10;
    now = today_ * kDay + kDay / 2;
  }
  // The install's hits of `name` on `day`, and how long that day's key lives.
  long long Stored(std::int64_t day, const char* name) {
    return redis_->Integer({"HGET", "{d}:day:" + std::to_string(day), name}, 0);
  }
  long long Lifetime(std::int64_t day) {
    return redis_->Integer({"TTL", "{d}:day:" + std::to_string(day)});
  }

  std::unique_ptr<RedisProcess> redis_;
  std::int64_t today_ = 0;
};

TEST_F(SharedDaysTest, TwoHostsSeeTheSameDaysThroughMidnight) {
  Host a(*redis_, 7), b(*redis_, 7);
  ASSERT_EQ(a.store().Add("p", "P,2026/01/01"), StoreStatus::kDone);
  b.Pass();
  a.Hit("p", 5);
  b.Hit("p", 3);
  a.Pass();
  b.Pass();
  EXPECT_EQ(b.Days("p", 2), (Days{0, 8})) << "b's pass brings a's hits of today";
  EXPECT_EQ(a.Days("p", 2), (Days{0, 5})) << "a has not passed since b's hits";
  a.Pass();
  EXPECT_EQ(a.Days("p", 2), (Days{0, 8}));
  a.Hit("p", 2);
  EXPECT_EQ(a.Days("p", 2), (Days{0, 10})) << "hits still to send count on today";
  EXPECT_EQ(Stored(today_, "p"), 8);
  // A day lives a day longer than the window.
  EXPECT_GT(Lifetime(today_), 7 * kDay);
  EXPECT_LE(Lifetime(today_), 8 * kDay);

  // The pass begins a second before midnight and ends after it: its hits are the old day's.
  now = today_ * kDay + kDay - 1;
  jump = (today_ + 1) * kDay + 1;
  a.Pass();
  EXPECT_EQ(a.store().Today(), today_ + 1);
  EXPECT_EQ(Stored(today_, "p"), 10);
  EXPECT_EQ(a.Days("p", 2), (Days{10, 0}));
  // b still shows yesterday as it left it, until its first pass of the new day reads the days.
  b.Hit("p", 4);
  EXPECT_EQ(b.Days("p", 3), (Days{0, 8, 4}));
  b.Pass();
  EXPECT_EQ(b.Days("p", 3), (Days{0, 10, 4}));
  EXPECT_EQ(Stored(today_ + 1, "p"), 4);
  a.Pass();
  EXPECT_EQ(a.Days("p", 3), (Days{0, 10, 4}));
  std::uint64_t week = 0;
  ASSERT_TRUE(a.store().RecentHits("p", 7, week));
  EXPECT_EQ(week, 14u);

  // Eight days later both days have left the window of seven.
  now = (today_ + 8) * kDay + 60;
  a.Hit("p", 1);
  a.Pass();
  b.Pass();
  for (Host* host : {&a, &b}) EXPECT_EQ(host->Days("p", 7), (Days{0, 0, 0, 0, 0, 0, 1}));
  std::uint64_t site[7];
  ASSERT_TRUE(b.store().SiteDays(7, site));
  EXPECT_EQ(site[6], 1u);
  EXPECT_EQ(site[0], 0u);
}

// Delete drops the counter's days on every host and in the store (yesterday's too), and a
// counter added again starts empty; hits counted against the old counter add no day. Reset
// keeps the days, and hits another host counted before it still join today's.
TEST_F(SharedDaysTest, DeleteDropsTheDaysResetKeepsThem) {
  Host a(*redis_, 30), b(*redis_, 30);
  ASSERT_EQ(a.store().Add("r", "R,2026/01/01"), StoreStatus::kDone);
  b.Pass();
  now = now - kDay;
  a.Hit("r", 6);
  a.Pass();
  now = now + kDay;
  a.Hit("r", 2);
  a.Pass();
  b.Pass();
  EXPECT_EQ(b.Days("r", 2), (Days{6, 2}));

  // Reset on b while a has hits in flight: the days stay, a's hits reach today's but not the
  // total.
  a.Hit("r", 3);
  ASSERT_EQ(b.store().Reset("r", "100"), StoreStatus::kDone);
  EXPECT_EQ(b.Days("r", 2), (Days{6, 2}));
  a.Pass();
  EXPECT_EQ(a.Days("r", 2), (Days{6, 5}));
  std::int32_t value = 0;
  ASSERT_TRUE(a.store().FindValue("r", value));
  EXPECT_EQ(value, 100);
  EXPECT_EQ(Stored(today_, "r"), 5);

  // Delete on b while a has hits in flight.
  a.Hit("r", 9);
  ASSERT_EQ(b.store().Delete("r"), StoreStatus::kDone);
  EXPECT_EQ(Stored(today_ - 1, "r"), 0);
  EXPECT_EQ(Stored(today_, "r"), 0);
  a.Pass();
  EXPECT_TRUE(a.Days("r", 2).empty());
  EXPECT_EQ(Stored(today_, "r"), 0);

  // Added again on a, with b's hits of the old counter still unsent: empty on both hosts.
  ASSERT_EQ(a.store().Add("r", "R again,2026/01/02"), StoreStatus::kDone);
  a.Pass();
  b.Pass();
  for (Host* host : {&a, &b}) EXPECT_EQ(host->Days("r", 2), (Days{0, 0}));
  a.Hit("r", 1);
  a.Pass();
  b.Pass();
  EXPECT_EQ(b.Days("r", 2), (Days{0, 1}));
}

// Hits a reset or an import overtook reach today's once, whichever host counted them and however
// many resets came between; not once the counter was deleted and added again, even when the new
// one was reset since. A batch frozen before the reset and resent after it, and the hits counted
// while it was away, land once too.
TEST_F(SharedDaysTest, OvertakenHitsJoinTodayOnceUnlessTheCounterWasAddedAgain) {
  Host a(*redis_, 30), b(*redis_, 30);
  ASSERT_EQ(a.store().Add("o", "O,2026/01/01"), StoreStatus::kDone);
  b.Pass();
  const auto total = [&] { return redis_->Integer({"HGET", "{d}:totals", "o"}); };

  // Two resets and an import behind: b's hits still count on the day.
  b.Hit("o", 3);
  ASSERT_EQ(a.store().Reset("o", "50"), StoreStatus::kDone);
  SetOutcome outcome;
  ASSERT_EQ(a.store().SetCounters(std::vector<ImportEntry>{{"o", 60, ""}}, outcome),
            StoreStatus::kDone);
  b.Pass();
  b.Pass();
  EXPECT_EQ(Stored(today_, "o"), 3);
  EXPECT_EQ(total(), 60);
  EXPECT_EQ(b.Days("o", 1), (Days{3}));

  // The resetting host's own unsent hits: today's at once, in the store with its next pass.
  a.Pass();
  a.Hit("o", 2);
  ASSERT_EQ(a.store().Reset("o", "70"), StoreStatus::kDone);
  EXPECT_EQ(a.Days("o", 1), (Days{5}));
  a.Pass();
  a.Pass();
  EXPECT_EQ(Stored(today_, "o"), 5);
  EXPECT_EQ(a.Days("o", 1), (Days{5}));
  EXPECT_EQ(total(), 70);

  // A batch frozen before b's reset, resent after it, and a hit counted while the store was
  // away: each lands once.
  a.Hit("o", 2);
  redis_->Kill(SIGKILL);
  EXPECT_EQ(a.store().CommitPass(), -1);
  a.Hit("o", 1);
  ASSERT_TRUE(redis_->Start());
  ASSERT_TRUE(testing::WaitFor([&] { return b.store().Reset("o", "80") == StoreStatus::kDone; },
                               std::chrono::seconds(10)));
  ASSERT_TRUE(
      testing::WaitFor([&] { return a.store().CommitPass() >= 0; }, std::chrono::seconds(10)));
  a.Pass();
  a.Pass();
  EXPECT_EQ(Stored(today_, "o"), 8);
  EXPECT_EQ(total(), 80);

  // Deleted and added again, then reset: b's hits of the old counter stay out.
  b.Pass();
  b.Hit("o", 4);
  ASSERT_EQ(a.store().Delete("o"), StoreStatus::kDone);
  ASSERT_EQ(a.store().Add("o", "O again,2026/01/02"), StoreStatus::kDone);
  ASSERT_EQ(a.store().Reset("o", "7"), StoreStatus::kDone);
  b.Pass();
  b.Pass();
  EXPECT_EQ(Stored(today_, "o"), 0);
  EXPECT_EQ(total(), 7);
  EXPECT_EQ(b.Days("o", 1), (Days{0}));
}

// An import of days: all or nothing, in the store first; every other host reads them within
// two passes (its next one learns that the epoch moved, the one after reads the window); days
// outside the window are skipped.
TEST_F(SharedDaysTest, SetDaysIsAllOrNothingAndReachesEveryHost) {
  Host a(*redis_, 30), b(*redis_, 30);
  ASSERT_EQ(a.store().Add("s", "S,2026/01/01"), StoreStatus::kDone);
  ASSERT_EQ(a.store().Add("t", "T,2026/01/01"), StoreStatus::kDone);
  b.Pass();
  b.Hit("s", 2);
  b.Pass();
  const auto day = [&](std::int64_t offset) { return static_cast<std::int32_t>(today_ + offset); };

  const std::vector<DayEntry> missing = {{"s", day(-1), 40}, {"gone", day(-1), 1}};
  EXPECT_EQ(a.store().SetDays(missing), StoreStatus::kNotFound);
  EXPECT_EQ(Stored(today_ - 1, "s"), 0);

  const std::vector<DayEntry> entries = {
      {"s", day(-2), 40}, {"s", day(0), 7}, {"t", day(-1), 3}, {"t", day(-40), 99}};
  ASSERT_EQ(a.store().SetDays(entries), StoreStatus::kDone);
  EXPECT_EQ(a.Days("s", 3), (Days{40, 0, 7}));
  EXPECT_EQ(Stored(today_ - 2, "s"), 40);
  EXPECT_EQ(Stored(today_, "s"), 7);
  EXPECT_EQ(redis_->Integer({"EXISTS", "{d}:day:" + std::to_string(today_ - 40)}), 0);
  // Kept as long as a pass on that day would have kept it.
  EXPECT_GT(Lifetime(today_ - 2), 28 * kDay);
  EXPECT_LE(Lifetime(today_ - 2), 29 * kDay);

  EXPECT_EQ(b.Days("s", 3), (Days{0, 0, 2}));
  b.Pass();
  b.Pass();
  EXPECT_EQ(b.Days("s", 3), (Days{40, 0, 7}));
  EXPECT_EQ(b.Days("t", 3), (Days{0, 3, 0}));

  redis_->Kill(SIGKILL);
  EXPECT_EQ(a.store().SetDays(entries), StoreStatus::kUnavailable);
  ASSERT_TRUE(redis_->Start());
}

// A window longer than a pass reads whole: a host learns every day of it within a few passes
// after the epoch moved, newest days first, and days it already knew stay until their part is
// read.
TEST_F(SharedDaysTest, ALongWindowIsReadAPartPerPass) {
  Host a(*redis_, 200), b(*redis_, 200);
  ASSERT_EQ(a.store().Add("w", "W,2026/01/01"), StoreStatus::kDone);
  b.Pass();
  const auto day = [&](std::int64_t offset) { return static_cast<std::int32_t>(today_ + offset); };
  const std::vector<DayEntry> entries = {
      {"w", day(-199), 9}, {"w", day(-120), 8}, {"w", day(-40), 7}, {"w", day(-3), 6}};
  ASSERT_EQ(a.store().SetDays(entries), StoreStatus::kDone);
  Days expected(200, 0);
  for (const DayEntry& entry : entries)
    expected[static_cast<std::size_t>(entry.day - day(-199))] = entry.hits;
  EXPECT_EQ(a.Days("w", 200), expected);
  int passes = 0;
  while (b.Days("w", 200) != expected && passes < 20) {
    b.Pass();
    ++passes;
  }
  EXPECT_EQ(b.Days("w", 200), expected);
  EXPECT_GT(passes, 2) << "200 days in one reply";
  EXPECT_LE(passes, 1 + 200 / 32 + 1);

  // A new host reads them too, and a day on which only it counted is not lost meanwhile.
  Host c(*redis_, 200);
  c.Hit("w", 1);
  for (int k = 0; k < 1 + 200 / 32 + 1; ++k) c.Pass();
  expected[199] += 1;
  EXPECT_EQ(c.Days("w", 200), expected);
}

// Hits held back by an outage, and hits kept in the spill file at a stop, land once, on the
// day of the pass that gets them acknowledged.
TEST_F(SharedDaysTest, HeldBackHitsLandOnceOnTheDayTheyAreSent) {
  Host a(*redis_, 30);
  ASSERT_EQ(a.store().Add("h", "H,2026/01/01"), StoreStatus::kDone);
  a.Hit("h", 4);
  a.Pass();

  redis_->Kill(SIGKILL);
  a.Hit("h", 5);
  EXPECT_EQ(a.store().CommitPass(), -1);
  a.Hit("h", 1);
  EXPECT_EQ(a.Days("h", 1), (Days{10})) << "today: 4 acknowledged, 6 to send";
  now = now + kDay;
  ASSERT_TRUE(redis_->Start());
  ASSERT_TRUE(
      testing::WaitFor([&] { return a.store().CommitPass() >= 0; }, std::chrono::seconds(10)));
  a.Pass();  // the hits counted after the resent batch
  EXPECT_EQ(Stored(today_, "h"), 4);
  EXPECT_EQ(Stored(today_ + 1, "h"), 6);
  EXPECT_EQ(a.Days("h", 2), (Days{4, 6}));

  // Stopped while the store is away: the hits go to the spill file. The next start does not
  // reach the store either; a day later its first pass that does sends them first.
  redis_->Kill(SIGKILL);
  a.Hit("h", 3);
  EXPECT_EQ(a.store().CommitPass(), -1);
  a.Hit("h", 2);
  a.Stop();
  a.Open();
  now = now + kDay;
  ASSERT_TRUE(redis_->Start());
  ASSERT_TRUE(
      testing::WaitFor([&] { return a.store().CommitPass() >= 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(Stored(today_ + 2, "h"), 5);
  EXPECT_EQ(a.Days("h", 3), (Days{4, 6, 5}));
  EXPECT_EQ(redis_->Integer({"HGET", "{d}:totals", "h"}), 15);
}

// A host without a history writes no day; its passes and changes are as they were.
TEST_F(SharedDaysTest, WithoutHistoryNoDayIsWritten) {
  Host plain(*redis_, 0);
  ASSERT_EQ(plain.store().Add("n", "N,2026/01/01"), StoreStatus::kDone);
  plain.Hit("n", 3);
  plain.Pass();
  EXPECT_TRUE(plain.Days("n", 1).empty());
  EXPECT_EQ(
      plain.store().SetDays(std::vector<DayEntry>{{"n", static_cast<std::int32_t>(today_), 1}}),
      StoreStatus::kDone);
  ASSERT_EQ(plain.store().Reset("n", "9"), StoreStatus::kDone);
  SetOutcome outcome;
  ASSERT_EQ(plain.store().SetCounters(std::vector<ImportEntry>{{"n", 4, ""}}, outcome),
            StoreStatus::kDone);
  plain.Hit("n", 1);
  ASSERT_EQ(plain.store().Reset("n", "2"), StoreStatus::kDone);
  plain.Pass();
  ASSERT_EQ(plain.store().Delete("n"), StoreStatus::kDone);
  ReplyPtr keys = redis_->Command({"KEYS", "{d}:day:*"});
  ASSERT_TRUE(keys && keys->type == REDIS_REPLY_ARRAY);
  EXPECT_EQ(keys->elements, 0u);
  EXPECT_EQ(redis_->Integer({"EXISTS", "{d}:born"}), 0);
}

}  // namespace
}  // namespace vormel
