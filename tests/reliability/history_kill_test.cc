// The history file under SIGKILL: a child process counts hits and runs passes (its own and the
// commit thread's) until it is killed at a random moment; then the days load whole, and every
// counter's days add up to exactly what the settings file counted since the start: never ahead
// of the totals, nothing counted twice, no file moved aside. Bounded rounds, each bounded in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "store/counter_store.h"
#include "store/decimal.h"
#include "tests/support/temp_home.h"

namespace vormel {
namespace {

constexpr int kCounters = 20;
constexpr int kDays = 30;

std::string Name(int i) { return "c" + std::to_string(i); }

std::int64_t SettingsTotal(const std::string& path) {
  std::int64_t total = 0;
  for (int i = 0; i < kCounters; ++i) {
    char value[32];
    GetProfileString("counter", Name(i).c_str(), "0", value, sizeof value, path.c_str());
    total += ParseDecimal64(value);
  }
  return total;
}

[[noreturn]] void CountForever(unsigned seed) {
  CounterStore store;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, kCounters - 1);
  for (int n = 1;; ++n) {
    std::int32_t value = 0;
    if (!store.Hit(Name(pick(random)).c_str(), value)) _exit(2);
    if (n % 40 == 0) store.CommitPass();
  }
}

TEST(HistoryKillTest, KilledPassesLeaveDaysEqualToTheTotals) {
  testing::TempHome home;
  std::string text = "[global]\ncommit=1\nhistory=" + std::to_string(kDays) + "\n[counter]\n";
  std::vector<std::int64_t> start(kCounters);
  for (int i = 0; i < kCounters; ++i) {
    start[static_cast<std::size_t>(i)] = 1000 * i;
    text += Name(i) + "=" + std::to_string(1000 * i) + "\n";
  }
  home.WriteSettings(text);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A pass takes from about a millisecond (release) to tens of them (sanitizers).
  std::uniform_int_distribution<int> delayUs(0, 60000);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t before = SettingsTotal(home.settingsPath());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) CountForever(seed + static_cast<unsigned>(round));
    // The kill falls after at least one pass of this child, and then anywhere.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SettingsTotal(home.settingsPath()) <= before &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
    ASSERT_GT(SettingsTotal(home.settingsPath()), before) << "no pass within 30 s";

    CounterStore store;
    ASSERT_EQ(store.HistoryDays(), kDays);
    for (int i = 0; i < kCounters; ++i) {
      std::uint64_t hits = 0;
      ASSERT_TRUE(store.RecentHits(Name(i).c_str(), kDays, hits));
      std::int32_t value = 0;
      ASSERT_TRUE(store.FindValue(Name(i).c_str(), value));
      EXPECT_EQ(static_cast<std::int64_t>(hits), value - start[static_cast<std::size_t>(i)])
          << Name(i);
    }
    for (const auto& entry : std::filesystem::directory_iterator(home.dir())) {
      EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace vormel
