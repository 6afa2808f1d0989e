// Several hosts in one process, each with its own counter table, Redis connection and commit
// pass, against one real redis-server: totals add up exactly, maintenance changes reach every
// host within a pass, resets and deletes win over hits in flight, outages lose nothing, and
// the settings file's counters are imported once.
#include "store/shared_commit.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "redis_process.h"
#include "store/redis/redis_store.h"
#include "tests/store/backend_contract.h"

namespace vormel {
namespace {

using testing::ContractCaseCount;
using testing::ContractCaseName;
using testing::ContractHarness;
using testing::RedisProcess;
using testing::RunContractCase;
using namespace std::chrono_literals;

RedisSettings SettingsFor(int port) {
  RedisSettings settings;
  std::string error;
  EXPECT_TRUE(ParseRedisSettings(("redis://127.0.0.1:" + std::to_string(port)).c_str(), "h", "",
                                 settings, error));
  return settings;
}

// One host: its table (optionally as loaded from a settings file), store and commit pass.
struct Host {
  // Outages here are killed servers, refused at once; the reply timeout only has to outlast a
  // loaded machine's slow answer.
  Host(int port, std::vector<ImportEntry> loaded = {},
       std::chrono::milliseconds replyTimeout = 2000ms)
      : store(SettingsFor(port), replyTimeout) {
    for (const ImportEntry& entry : loaded) {
      table.Append(entry.name.c_str());
      table.SetValue(table.count - 1, static_cast<std::int32_t>(entry.value));
      table.SetCommittedValue(table.count - 1, static_cast<std::int32_t>(entry.value));
    }
    commit = std::make_unique<SharedCommit>(table, store, std::move(loaded));
  }
  // What an image request does.
  void Hit(const char* name, int times = 1) {
    std::shared_lock<SharedMutex> guard(table.lock);
    const int i = table.FindCounter(name);
    ASSERT_GE(i, 0) << name;
    for (int k = 0; k < times; ++k) table.Advance(i);
  }
  // The value an image would show; -1 when the host has no such counter.
  std::int64_t Value(const char* name) {
    std::shared_lock<SharedMutex> guard(table.lock);
    const int i = table.FindCounter(name);
    return i < 0 ? -1 : table.Value(i);
  }
  void Pass() { ASSERT_EQ(commit->Pass(), StoreStatus::kDone) << store.LastError(); }

  CounterTable table;
  RedisStore store;
  std::unique_ptr<SharedCommit> commit;
};

class SharedCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = RedisProcess::Server();
    ASSERT_TRUE(server_);
  }
  long long Total(const char* name) { return server_->Integer({"HGET", "{h}:totals", name}); }

  std::unique_ptr<RedisProcess> server_;
};

TEST_F(SharedCommitTest, HostsShareTotalsAndChangesWithinOnePass) {
  Host a(server_->port()), b(server_->port()), c(server_->port());
  a.Pass();
  b.Pass();
  c.Pass();
  ASSERT_EQ(a.commit->Add("news", "News,2024/02/03"), StoreStatus::kDone);
  EXPECT_EQ(a.Value("news"), 0);
  EXPECT_EQ(b.Value("news"), -1);
  b.Pass();  // learns the new counter, its description, and its generation
  ASSERT_EQ(b.Value("news"), 0);
  char description[128];
  ASSERT_TRUE(b.commit->Description("news", description, sizeof description));
  EXPECT_STREQ(description, "News,2024/02/03");

  c.Pass();
  a.Hit("news", 5);
  b.Hit("news", 7);
  c.Hit("news", 11);
  a.Pass();
  b.Pass();
  c.Hit("news", 2);  // after c's freeze point: waits for the next pass
  c.Pass();
  EXPECT_EQ(Total("news"), 25);
  EXPECT_EQ(c.Value("news"), 25);
  a.Pass();
  EXPECT_EQ(a.Value("news"), 25);
  c.Pass();
  EXPECT_EQ(Total("news"), 25);
  a.Hit("news");
  EXPECT_EQ(a.Value("news"), 26);  // shared count plus its own unsent hit
  a.Pass();
  EXPECT_EQ(Total("news"), 26);

  // Reset on B: hits A counted before it do not survive it.
  a.Hit("news", 4);
  ASSERT_EQ(b.commit->Reset("news", 1000), StoreStatus::kDone);
  EXPECT_EQ(b.Value("news"), 1000);
  a.Pass();
  EXPECT_EQ(Total("news"), 1000);
  EXPECT_EQ(a.Value("news"), 1000);
  a.Hit("news", 3);
  a.Pass();
  b.Pass();
  EXPECT_EQ(b.Value("news"), 1003);

  // Delete on C while A and B have hits in flight: the counter stays gone everywhere.
  a.Hit("news", 9);
  b.Hit("news", 9);
  ASSERT_EQ(c.commit->Delete("news"), StoreStatus::kDone);
  EXPECT_EQ(c.Value("news"), -1);
  a.Pass();
  b.Pass();
  a.Pass();
  EXPECT_EQ(a.Value("news"), -1);
  EXPECT_EQ(b.Value("news"), -1);
  EXPECT_EQ(server_->Integer({"HEXISTS", "{h}:totals", "news"}), 0);
  EXPECT_FALSE(a.commit->Description("news", description, sizeof description));

  // Added again on B: a new counter from 0, in a new slot of every table.
  ASSERT_EQ(b.commit->Add("news", "Again,2024/02/04"), StoreStatus::kDone);
  a.Pass();
  EXPECT_EQ(a.Value("news"), 0);
  EXPECT_EQ(a.table.count, 2);
}

TEST_F(SharedCommitTest, MaintenanceAnswersComeFromTheStore) {
  Host a(server_->port()), b(server_->port());
  ASSERT_EQ(a.commit->Add("x", "X,2024/01/01"), StoreStatus::kDone);
  // B has not passed yet, but the store knows the name.
  EXPECT_EQ(b.commit->Add("x", "Other,2024/01/01"), StoreStatus::kExists);
  EXPECT_EQ(b.commit->Reset("y", 1), StoreStatus::kNotFound);
  EXPECT_EQ(b.commit->Delete("y"), StoreStatus::kNotFound);
  EXPECT_EQ(b.table.count, 0);

  // Redis down: every change fails and changes nothing; images go on.
  const int before = a.table.count;
  server_->Kill(SIGKILL);
  EXPECT_EQ(a.commit->Add("z", "Z,2024/01/01"), StoreStatus::kUnavailable);
  EXPECT_EQ(a.commit->Reset("x", 5), StoreStatus::kUnavailable);
  EXPECT_EQ(a.commit->Delete("x"), StoreStatus::kUnavailable);
  EXPECT_EQ(a.table.count, before);
  a.Hit("x", 3);
  EXPECT_EQ(a.Value("x"), 3);
}

// An import on one host: that host shows the file's values at once, with the descriptions of
// the names it added; hits in flight on another host for a reset name are void, and that host
// follows within a pass. A name that would not fit this host's table changes nothing anywhere.
TEST_F(SharedCommitTest, SetCountersActsLikeResetAndAddEverywhere) {
  Host a(server_->port()), b(server_->port());
  ASSERT_EQ(a.commit->Add("old", "Old,2024/01/01"), StoreStatus::kDone);
  b.Pass();
  b.Hit("old", 4);

  const std::vector<ImportEntry> entries = {{"old", 50, "Ignored,2020/01/01"},
                                            {"new", 9, "New page,2023/05/06"}};
  SharedSet outcome;
  ASSERT_EQ(a.commit->SetCounters(entries, outcome), StoreStatus::kDone);
  EXPECT_EQ(outcome.added, (std::vector<bool>{false, true}));
  EXPECT_EQ(a.Value("old"), 50);
  EXPECT_EQ(a.Value("new"), 9);
  char description[64];
  ASSERT_TRUE(a.commit->Description("new", description, sizeof description));
  EXPECT_STREQ(description, "New page,2023/05/06");
  ASSERT_TRUE(a.commit->Description("old", description, sizeof description));
  EXPECT_STREQ(description, "Old,2024/01/01");

  a.Hit("new", 1);
  a.Pass();
  b.Pass();
  EXPECT_EQ(b.Value("old"), 50) << "hits of the old generation are void";
  EXPECT_EQ(b.Value("new"), 10);
  ASSERT_TRUE(b.commit->Description("new", description, sizeof description));
  EXPECT_STREQ(description, "New page,2023/05/06");
  EXPECT_EQ(Total("old"), 50);

  // B's table holds its most names; a file naming a new one is refused before the store is asked.
  for (int i = b.table.count; i < kMaxCounters; ++i)
    b.table.Append(("f" + std::to_string(i)).c_str());
  outcome = SharedSet{};
  EXPECT_EQ(
      b.commit->SetCounters(std::vector<ImportEntry>{{"old", 1, ""}, {"extra", 1, ""}}, outcome),
      StoreStatus::kFull);
  EXPECT_EQ(outcome.refused, 1);
  EXPECT_EQ(Total("old"), 50);
  EXPECT_EQ(server_->Integer({"HEXISTS", "{h}:totals", "extra"}), 0);

  server_->Kill(SIGKILL);
  EXPECT_EQ(a.commit->SetCounters(entries, outcome), StoreStatus::kUnavailable);
  EXPECT_EQ(a.Value("old"), 50);
}

TEST_F(SharedCommitTest, AnOutageLosesNothingAndCountsNothingTwice) {
  Host a(server_->port()), b(server_->port());
  ASSERT_EQ(a.commit->Add("k", "K,2024/01/01"), StoreStatus::kDone);
  b.Pass();
  a.Hit("k", 10);
  b.Hit("k", 1);
  a.Pass();
  b.Pass();

  server_->Kill(SIGKILL);
  a.Hit("k", 5);
  EXPECT_EQ(a.commit->Pass(), StoreStatus::kUnavailable);  // batch of 5 frozen
  const std::int64_t lastGood = a.commit->LastPassMs();
  a.Hit("k", 6);
  EXPECT_EQ(a.commit->Pass(), StoreStatus::kUnavailable);  // same batch again
  EXPECT_EQ(a.Value("k"), 21);                             // it has not seen B's hit yet
  ASSERT_TRUE(server_->Start());                           // on its append-only file

  ASSERT_TRUE(testing::WaitFor([&] { return a.commit->Pass() == StoreStatus::kDone; }, 10s));
  EXPECT_GT(a.commit->LastPassMs(), lastGood);
  EXPECT_EQ(Total("k"), 16);  // the resent batch; the 6 later hits wait for the next pass
  a.Pass();
  // B's connection broke too; it reconnects on a later pass.
  ASSERT_TRUE(testing::WaitFor([&] { return b.commit->Pass() == StoreStatus::kDone; }, 10s));
  EXPECT_EQ(Total("k"), 22);
  a.Pass();
  EXPECT_EQ(b.Value("k"), 22);
  EXPECT_EQ(a.Value("k"), 22);

  // The pass at stop does not leave the hits behind a resent batch unsent.
  server_->Kill(SIGKILL);
  a.Hit("k", 4);
  EXPECT_EQ(a.commit->Pass(), StoreStatus::kUnavailable);
  a.Hit("k", 2);
  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(a.commit->FinalPass(10000), StoreStatus::kDone);
  EXPECT_EQ(Total("k"), 28);
}

TEST_F(SharedCommitTest, TheSettingsFileIsImportedOnceAndHitsBeforeTheFirstPassCount) {
  const std::vector<ImportEntry> fileA = {{"home", 100, "Home,2001/02/03"}, {"blog", 7, ""}};
  const std::vector<ImportEntry> fileB = {{"home", 555, "Other,2009/09/09"}, {"shop", 1, ""}};
  Host a(server_->port(), fileA), b(server_->port(), fileB);
  a.Hit("home", 2);  // served before the host ever reached the store
  std::thread first([&] { a.Pass(); });
  std::thread second([&] { b.Pass(); });
  first.join();
  second.join();
  a.Pass();
  b.Pass();

  const bool aWon = server_->Integer({"HEXISTS", "{h}:totals", "blog"}) == 1;
  const std::vector<ImportEntry>& winner = aWon ? fileA : fileB;
  ASSERT_EQ(server_->Integer({"LLEN", "{h}:names"}), 2);
  for (const ImportEntry& entry : winner) {
    EXPECT_GE(Total(entry.name.c_str()), entry.value) << entry.name;
    for (Host* host : {&a, &b})
      EXPECT_EQ(host->Value(entry.name.c_str()), Total(entry.name.c_str()));
  }
  // The loser's own counters are gone from its table; its description shows the winner's.
  Host& loser = aWon ? b : a;
  EXPECT_EQ(loser.Value(aWon ? "shop" : "blog"), -1);
  char description[128];
  ASSERT_TRUE(loser.commit->Description("home", description, sizeof description));
  EXPECT_STREQ(description, winner[0].description.c_str());
  // A's early hits count on whichever counter "home" the install kept.
  EXPECT_EQ(Total("home"), aWon ? 102 : 557);
}

TEST_F(SharedCommitTest, ThreeHostsUnderLoadAddUpExactly) {
  Host hosts[3] = {Host(server_->port()), Host(server_->port()), Host(server_->port())};
  ASSERT_EQ(hosts[0].commit->Add("load", "Load,2024/01/01"), StoreStatus::kDone);
  for (Host& host : hosts) host.Pass();
  std::atomic<bool> stop{false};
  std::atomic<long long> served{0};
  std::vector<std::thread> threads;
  for (Host& host : hosts) {
    threads.emplace_back([&] {
      while (!stop) {
        host.Hit("load");
        ++served;
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        EXPECT_EQ(host.commit->Pass(), StoreStatus::kDone);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (Host& host : hosts) host.Pass();  // the final pass of each
  EXPECT_GT(served.load(), 1000);
  EXPECT_EQ(Total("load"), served.load());
  for (Host& host : hosts) {
    host.Pass();
    EXPECT_EQ(host.Value("load"), served.load());
  }
}

// The backend contract's table of cases against a real redis-server: a host whose counters
// live in the shared store.
class RedisHarness final : public ContractHarness {
 public:
  explicit RedisHarness(const std::vector<ImportEntry>& initial)
      : server_(RedisProcess::Server()), host_(server_ ? server_->port() : 0, initial) {
    EXPECT_TRUE(server_);
    // The first pass imports the host's counters into the new install: in step from here.
    EXPECT_EQ(host_.commit->Pass(), StoreStatus::kDone) << host_.store.LastError();
  }
  CounterTable& table() override { return host_.table; }
  CounterBackend& backend() override { return *host_.commit; }
  std::optional<std::int64_t> Stored(const std::string& name) override {
    if (server_->Integer({"HEXISTS", "{h}:totals", name}) == 0) return std::nullopt;
    return server_->Integer({"HGET", "{h}:totals", name});
  }
  void Break() override { server_->Kill(SIGKILL); }
  // Back on its append-only file; the host's connection is made again outside the backend's
  // figures, so the case counts only its own passes.
  void Heal() override {
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(testing::WaitFor(
        [&] {
          SharedChange change;
          return host_.store.Delete("\x01probe", change) != StoreStatus::kUnavailable;
        },
        10s));
  }
  StoreStatus BrokenStatus() const override { return StoreStatus::kUnavailable; }

 private:
  std::unique_ptr<RedisProcess> server_;
  Host host_;
};

class RedisContract : public ::testing::TestWithParam<std::size_t> {};

// The spill file's text reads back as written (names with blanks, negative deltas, several
// instances), and every cut of it short of the whole is refused, so a torn file is never
// taken for a shorter one.
TEST(SpillFileTest, RoundTripsAndRefusesEveryCut) {
  const std::vector<SpilledBatch> batches = {
      {"0123456789abcdef0123456789abcdef", 41, {{"home", 3, 17}, {"a page", 9, -2}}},
      {"fedcba9876543210fedcba9876543210", 1, {{"x", 1, 9007199254740993}}},
      {"00ff", 7, {}},
  };
  const std::string text = SpillText(batches);
  std::vector<SpilledBatch> read;
  ASSERT_TRUE(ParseSpill(text, read)) << text;
  ASSERT_EQ(read.size(), batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) {
    EXPECT_EQ(read[b].instance, batches[b].instance);
    EXPECT_EQ(read[b].sequence, batches[b].sequence);
    ASSERT_EQ(read[b].entries.size(), batches[b].entries.size());
    for (std::size_t e = 0; e < batches[b].entries.size(); ++e) {
      EXPECT_EQ(read[b].entries[e].name, batches[b].entries[e].name);
      EXPECT_EQ(read[b].entries[e].generation, batches[b].entries[e].generation);
      EXPECT_EQ(read[b].entries[e].delta, batches[b].entries[e].delta);
    }
  }
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(ParseSpill(std::string_view(text).substr(0, cut), read)) << cut;
    EXPECT_TRUE(read.empty());
  }
  EXPECT_FALSE(ParseSpill(text + "batch 0 1 ab\n", read));  // past the end line
  EXPECT_TRUE(ParseSpill(SpillText({}), read));
  EXPECT_TRUE(read.empty());
}

TEST_P(RedisContract, Case) {
  RunContractCase(GetParam(), [](const std::vector<ImportEntry>& initial) {
    return std::make_unique<RedisHarness>(initial);
  });
}

INSTANTIATE_TEST_SUITE_P(Backend, RedisContract,
                         ::testing::Range<std::size_t>(0, ContractCaseCount()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return ContractCaseName(info.param);
                         });

}  // namespace
}  // namespace vormel
