// The Redis store against a real redis-server (and redis-sentinel) on loopback: the pass
// script's at-most-once batches, generations, epochs, the maintenance scripts, the one-time
// import, and what a restart, a lost reply, a demoted master and a failover do to the totals.
#include "store/redis/redis_store.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "redis_process.h"
#include "store/redis/redis_settings.h"

namespace vormel {
namespace {

using testing::RedisProcess;
using testing::WaitFor;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The configuration keys.

struct StoreCase {
  const char* store;
  bool sentinel;
  const char* host;  // server, or first Sentinel
  int port;
  int db;
  std::size_t sentinels;
  const char* master;
};

TEST(RedisSettingsTest, ParsesStoreUrls) {
  const StoreCase cases[] = {
      {"redis://127.0.0.1:6379", false, "127.0.0.1", 6379, 0, 0, ""},
      {"redis://cache.example:6380/3", false, "cache.example", 6380, 3, 0, ""},
      {"redis://[::1]:7000/", false, "::1", 7000, 0, 0, ""},
      {"sentinel://10.0.0.1:26379,10.0.0.2:26380/shop", true, "10.0.0.1", 26379, 0, 2, "shop"},
      {"sentinel://s:1/m", true, "s", 1, 0, 1, "m"},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.store);
    RedisSettings settings;
    std::string error;
    ASSERT_TRUE(ParseRedisSettings(c.store, "", "", settings, error)) << error;
    EXPECT_EQ(settings.sentinel, c.sentinel);
    const RedisEndpoint& first = c.sentinel ? settings.sentinels.at(0) : settings.server;
    EXPECT_EQ(first.host, c.host);
    EXPECT_EQ(first.port, c.port);
    EXPECT_EQ(settings.db, c.db);
    EXPECT_EQ(settings.sentinels.size(), c.sentinels);
    EXPECT_EQ(settings.master, c.master);
  }
  for (const char* store :
       {"redis://", "redis://host", "redis://host:", "redis://:6379", "redis://host:0",
        "redis://host:65536", "redis://host:12x", "redis://host:1/x", "redis://a:b:1",
        "sentinel://h:1", "sentinel://h:1/", "sentinel://h:1,/m", "sentinel://h:1/m/n",
        "http://h:1", "ini", ""}) {
    SCOPED_TRACE(store);
    RedisSettings settings;
    std::string error;
    EXPECT_FALSE(ParseRedisSettings(store, "", "", settings, error));
    EXPECT_NE(error.find("store="), std::string::npos);
  }
  RedisSettings two;
  std::string error;
  ASSERT_TRUE(ParseRedisSettings("sentinel://a:1,b:2/m", "", "", two, error));
  EXPECT_EQ(two.sentinels[1].host, "b");
  EXPECT_EQ(two.sentinels[1].port, 2);
}

TEST(RedisSettingsTest, InstallAndReplicas) {
  struct Case {
    const char* install;
    const char* replicas;
    bool ok;
    const char* prefix;
    int count;
  };
  const std::string longest(64, 'n');
  const std::string tooLong(65, 'n');
  const std::string longestPrefix = "{" + longest + "}:";
  const Case cases[] = {
      {"", "", true, "{vormel}:", 0},
      {"shop-1.eu_2", "2", true, "{shop-1.eu_2}:", 2},
      {longest.c_str(), "64", true, longestPrefix.c_str(), 64},
      {tooLong.c_str(), "", false, "", 0},
      {"a{b", "", false, "", 0},
      {"a}b", "", false, "", 0},
      {"a:b", "", false, "", 0},
      {"a b", "", false, "", 0},
      {"x", "-1", false, "", 0},
      {"x", "65", false, "", 0},
      {"x", "1x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.install) + " / " + c.replicas);
    RedisSettings settings;
    std::string error;
    ASSERT_EQ(ParseRedisSettings("redis://h:1", c.install, c.replicas, settings, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(settings.KeyPrefix(), c.prefix);
    EXPECT_EQ(settings.replicas, c.count);
  }
  EXPECT_FALSE(NamesRedisStore(nullptr));
  EXPECT_FALSE(NamesRedisStore(""));
  EXPECT_FALSE(NamesRedisStore("ini"));
  EXPECT_TRUE(NamesRedisStore("redis://h:1"));
  EXPECT_TRUE(NamesRedisStore("sentinel://h:1/m"));
}

TEST(RedisSettingsTest, TimeoutStaysBelowTheInterval) {
  EXPECT_EQ(RedisTimeoutFor(1000), 500ms);
  EXPECT_EQ(RedisTimeoutFor(3000), 1500ms);
  EXPECT_EQ(RedisTimeoutFor(60000), 2000ms);
}

// ---------------------------------------------------------------------------------------------
// One server shared by the cases below; each case starts from an empty database.

RedisSettings SettingsFor(int port, const std::string& install = "t", int replicas = 0) {
  RedisSettings settings;
  std::string error;
  EXPECT_TRUE(ParseRedisSettings(("redis://127.0.0.1:" + std::to_string(port)).c_str(),
                                 install.c_str(), std::to_string(replicas).c_str(), settings,
                                 error))
      << error;
  return settings;
}

const SharedCounter* Find(const SharedView& view, const std::string& name) {
  for (const SharedCounter& counter : view.counters) {
    if (counter.name == name) return &counter;
  }
  return nullptr;
}

class RedisStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = RedisProcess::Server().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "redis-server did not start";
    ASSERT_TRUE(server_->Command({"FLUSHALL"}));
    store_ = std::make_unique<RedisStore>(SettingsFor(server_->port()), 500ms);
  }

  std::int64_t AddCounter(const std::string& name,
                          const std::string& description = "d,2024/01/02") {
    SharedChange change;
    EXPECT_EQ(store_->Add(name, description, change), StoreStatus::kDone);
    return change.generation;
  }

  SharedView PassOf(std::uint64_t sequence, std::vector<BatchEntry> batch,
                    std::int64_t knownEpoch = -1, RedisStore* store = nullptr) {
    SharedView view;
    EXPECT_EQ((store ? store : store_.get())->Pass(sequence, batch, knownEpoch, view),
              StoreStatus::kDone);
    return view;
  }

  static RedisProcess* server_;
  std::unique_ptr<RedisStore> store_;
};

RedisProcess* RedisStoreTest::server_ = nullptr;

TEST_F(RedisStoreTest, ABatchIsAppliedAtMostOncePerSequence) {
  const std::int64_t a = AddCounter("a");
  const std::int64_t b = AddCounter("b");
  EXPECT_NE(a, b);

  SharedView view = PassOf(1, {{"a", a, 5}, {"b", b, 2}});
  EXPECT_TRUE(view.applied);
  ASSERT_EQ(view.counters.size(), 2u);
  EXPECT_EQ(view.counters[0].name, "a");  // creation order
  EXPECT_EQ(view.counters[0].total, 5);
  EXPECT_EQ(view.counters[0].generation, a);
  EXPECT_EQ(view.counters[1].total, 2);

  // The same batch again (its reply was lost): acknowledged, not applied.
  view = PassOf(1, {{"a", a, 5}, {"b", b, 2}});
  EXPECT_FALSE(view.applied);
  EXPECT_EQ(Find(view, "a")->total, 5);

  view = PassOf(2, {{"a", a, -1}});
  EXPECT_TRUE(view.applied);
  EXPECT_EQ(Find(view, "a")->total, 4);
  // An older batch arriving late (an old connection's) is not applied either.
  view = PassOf(1, {{"a", a, 100}});
  EXPECT_FALSE(view.applied);
  EXPECT_EQ(Find(view, "a")->total, 4);

  // A second host has sequence numbers of its own; an empty batch still learns the totals.
  RedisStore other(SettingsFor(server_->port()), 500ms);
  EXPECT_NE(other.instance(), store_->instance());
  view = PassOf(1, {{"a", a, 3}}, -1, &other);
  EXPECT_TRUE(view.applied);
  EXPECT_EQ(Find(view, "a")->total, 7);
  view = PassOf(3, {});
  EXPECT_EQ(Find(view, "a")->total, 7);
  EXPECT_EQ(Find(view, "b")->total, 2);
}

TEST_F(RedisStoreTest, DeltasOfAnOldGenerationAreDropped) {
  const std::int64_t first = AddCounter("c");
  PassOf(1, {{"c", first, 10}});

  SharedChange reset;
  ASSERT_EQ(store_->Reset("c", 500, reset), StoreStatus::kDone);
  EXPECT_GT(reset.generation, first);
  // Hits counted before the reset: dropped. Hits on the new generation: counted.
  SharedView view = PassOf(2, {{"c", first, 4}});
  EXPECT_EQ(Find(view, "c")->total, 500);
  EXPECT_EQ(Find(view, "c")->generation, reset.generation);
  view = PassOf(3, {{"c", reset.generation, 4}});
  EXPECT_EQ(Find(view, "c")->total, 504);

  // Deleted, then added again: neither old generation's hits bring it back or move it.
  SharedChange gone;
  ASSERT_EQ(store_->Delete("c", gone), StoreStatus::kDone);
  view = PassOf(4, {{"c", reset.generation, 9}});
  EXPECT_EQ(Find(view, "c"), nullptr);
  EXPECT_EQ(server_->Integer({"HEXISTS", "{t}:totals", "c"}), 0);
  const std::int64_t again = AddCounter("c");
  EXPECT_GT(again, reset.generation);
  view = PassOf(5, {{"c", reset.generation, 9}, {"c", first, 9}});
  EXPECT_EQ(Find(view, "c")->total, 0);
}

TEST_F(RedisStoreTest, EveryMaintenanceChangeMovesTheEpochAndDescriptionsFollowIt) {
  SharedView view = PassOf(1, {});
  const std::int64_t start = view.epoch;
  EXPECT_TRUE(view.described);  // -1 is never an epoch
  EXPECT_TRUE(view.counters.empty());

  AddCounter("n", "News page,2024/05/06");
  view = PassOf(2, {}, start);
  EXPECT_GT(view.epoch, start);
  ASSERT_TRUE(view.described);
  EXPECT_EQ(Find(view, "n")->description, "News page,2024/05/06");

  // Nothing changed since: totals only.
  const std::int64_t known = view.epoch;
  view = PassOf(3, {}, known);
  EXPECT_EQ(view.epoch, known);
  EXPECT_FALSE(view.described);
  EXPECT_EQ(Find(view, "n")->description, "");

  std::int64_t last = known;
  SharedChange change;
  ASSERT_EQ(store_->Reset("n", 7, change), StoreStatus::kDone);
  EXPECT_GT(change.epoch, last);
  last = change.epoch;
  // A failed change moves nothing.
  EXPECT_EQ(store_->Add("n", "again,2024/05/07", change), StoreStatus::kExists);
  EXPECT_EQ(PassOf(4, {}, last).epoch, last);
  ASSERT_EQ(store_->Delete("n", change), StoreStatus::kDone);
  EXPECT_GT(change.epoch, last);
  EXPECT_EQ(server_->Integer({"HEXISTS", "{t}:desc", "n"}), 0);
}

TEST_F(RedisStoreTest, MaintenanceOutcomes) {
  AddCounter("x");
  SharedChange change;
  struct Case {
    const char* what;
    StoreStatus status;
    StoreStatus expected;
  };
  const Case cases[] = {
      {"add an existing name", store_->Add("x", "d,2024/01/01", change), StoreStatus::kExists},
      {"reset a missing name", store_->Reset("y", 1, change), StoreStatus::kNotFound},
      {"delete a missing name", store_->Delete("y", change), StoreStatus::kNotFound},
      {"delete", store_->Delete("x", change), StoreStatus::kDone},
      {"delete twice", store_->Delete("x", change), StoreStatus::kNotFound},
      {"add after delete", store_->Add("x", "d,2024/01/01", change), StoreStatus::kDone},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  // Every key of the install carries its hash tag.
  ReplyPtr keys = server_->Command({"KEYS", "*"});
  ASSERT_TRUE(keys && keys->type == REDIS_REPLY_ARRAY);
  for (std::size_t i = 0; i < keys->elements; ++i) {
    EXPECT_EQ(std::string(keys->element[i]->str).rfind("{t}:", 0), 0u) << keys->element[i]->str;
  }
}

TEST_F(RedisStoreTest, TheInstallHoldsAtMostAThousandCounters) {
  std::vector<ImportEntry> entries;
  entries.reserve(999);
  for (int i = 0; i < 999; ++i) entries.push_back({"c" + std::to_string(i), i, ""});
  int imported = 0;
  ASSERT_EQ(store_->Import(entries, imported), StoreStatus::kDone);
  EXPECT_EQ(imported, 999);
  // Another install on the same server counts for itself.
  RedisStore other(SettingsFor(server_->port(), "other"), 500ms);
  SharedChange change;
  EXPECT_EQ(other.Add("c0", "d,2024/01/01", change), StoreStatus::kDone);

  EXPECT_EQ(store_->Add("last", "d,2024/01/01", change), StoreStatus::kDone);
  EXPECT_EQ(store_->Add("one-more", "d,2024/01/01", change), StoreStatus::kFull);
  EXPECT_EQ(store_->Delete("c5", change), StoreStatus::kDone);
  EXPECT_EQ(store_->Add("one-more", "d,2024/01/01", change), StoreStatus::kDone);
  EXPECT_EQ(server_->Integer({"HLEN", "{t}:totals"}), 1000);
}

// Setting counters from an export file: new names are added with their descriptions, existing
// ones reset to the file's value with a new generation (hits counted against the old one are
// dropped); past the limit nothing at all changes.
TEST_F(RedisStoreTest, SetCountersIsAllOrNothing) {
  const std::int64_t kept = AddCounter("kept", "Kept,2024/01/02");
  SharedView view = PassOf(1, {{"kept", kept, 5}});
  const std::int64_t before = view.epoch;

  const std::vector<ImportEntry> entries = {{"fresh", 42, "Fresh page,2023/03/04"},
                                            {"kept", 7, "Ignored,2020/01/01"}};
  SharedSet outcome;
  ASSERT_EQ(store_->SetCounters(entries, outcome), StoreStatus::kDone);
  EXPECT_GT(outcome.epoch, before);
  ASSERT_EQ(outcome.generations.size(), 2u);
  EXPECT_EQ(outcome.added, (std::vector<bool>{true, false}));
  EXPECT_NE(outcome.generations[1], kept);

  // A batch counted against the old generation of "kept" is void; the new one counts.
  view = PassOf(2, {{"kept", kept, 3}, {"fresh", outcome.generations[0], 1}}, before);
  ASSERT_EQ(view.counters.size(), 2u);
  EXPECT_EQ(view.counters[0].name, "kept");
  EXPECT_EQ(view.counters[0].total, 7);
  EXPECT_EQ(view.counters[0].description, "Kept,2024/01/02");
  EXPECT_EQ(view.counters[1].name, "fresh");
  EXPECT_EQ(view.counters[1].total, 43);
  EXPECT_EQ(view.counters[1].description, "Fresh page,2023/03/04");

  // 998 names are free: a file with 997 new ones and an update fits, one more new name does not.
  std::vector<ImportEntry> many = {{"kept", 1, ""}};
  for (int i = 0; i < 999; ++i) many.push_back({"m" + std::to_string(i), i, ""});
  const std::int64_t epoch = PassOf(3, {}).epoch;
  outcome = SharedSet{};
  EXPECT_EQ(store_->SetCounters(many, outcome), StoreStatus::kFull);
  EXPECT_EQ(outcome.refused, 999) << "the first name past the limit";
  view = PassOf(4, {}, epoch);
  EXPECT_EQ(view.epoch, epoch);
  EXPECT_EQ(view.counters.size(), 2u);
  EXPECT_EQ(Find(view, "kept")->total, 7);

  many.pop_back();
  ASSERT_EQ(store_->SetCounters(many, outcome), StoreStatus::kDone);
  EXPECT_EQ(server_->Integer({"HLEN", "{t}:totals"}), 1000);
  EXPECT_EQ(server_->Integer({"HGET", "{t}:totals", "kept"}), 1);
}

TEST_F(RedisStoreTest, ImportHappensOnceWhoeverComesFirst) {
  constexpr int kHosts = 4;
  std::vector<std::unique_ptr<RedisStore>> hosts;
  hosts.reserve(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    hosts.push_back(std::make_unique<RedisStore>(SettingsFor(server_->port()), 500ms));
  }
  std::atomic<bool> go{false};
  StoreStatus outcomes[kHosts];
  int counts[kHosts] = {};
  std::vector<std::thread> threads;
  threads.reserve(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    threads.emplace_back([&, h] {
      const std::vector<ImportEntry> entries = {
          {"shared", 100 + h,
           "From host " + std::to_string(h) + ",2020/01/0" + std::to_string(h + 1)},
          {"only" + std::to_string(h), -h, ""}};
      while (!go.load()) std::this_thread::yield();
      outcomes[h] = hosts[h]->Import(entries, counts[h]);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  int winner = -1;
  for (int h = 0; h < kHosts; ++h) {
    if (outcomes[h] == StoreStatus::kDone) {
      EXPECT_EQ(winner, -1) << "imported twice";
      winner = h;
      EXPECT_EQ(counts[h], 2);
    } else {
      EXPECT_EQ(outcomes[h], StoreStatus::kAlreadyDone);
    }
  }
  ASSERT_NE(winner, -1);
  SharedView view = PassOf(1, {});
  ASSERT_EQ(view.counters.size(), 2u);
  EXPECT_EQ(view.counters[0].name, "shared");
  EXPECT_EQ(view.counters[0].total, 100 + winner);
  EXPECT_EQ(view.counters[0].description,
            "From host " + std::to_string(winner) + ",2020/01/0" + std::to_string(winner + 1));
  EXPECT_EQ(view.counters[1].name, "only" + std::to_string(winner));
  EXPECT_EQ(view.counters[1].total, -winner);
  EXPECT_EQ(view.counters[1].description, "");

  // Deleting everything does not make the install new again.
  SharedChange change;
  for (const SharedCounter& counter : view.counters) store_->Delete(counter.name, change);
  int again = -1;
  EXPECT_EQ(store_->Import(std::vector<ImportEntry>{{"late", 1, ""}}, again),
            StoreStatus::kAlreadyDone);
  EXPECT_TRUE(PassOf(2, {}).counters.empty());
}

TEST_F(RedisStoreTest, FlushedScriptsAreSentInFull) {
  const std::int64_t g = AddCounter("s");
  ASSERT_TRUE(server_->Command({"SCRIPT", "FLUSH"}));
  SharedView view = PassOf(1, {{"s", g, 2}});
  EXPECT_TRUE(view.applied);
  EXPECT_EQ(Find(view, "s")->total, 2);
  ASSERT_TRUE(server_->Command({"SCRIPT", "FLUSH"}));
  SharedChange change;
  EXPECT_EQ(store_->Reset("s", 9, change), StoreStatus::kDone);
}

// ---------------------------------------------------------------------------------------------
// Faults: each case has servers of its own.

// One server of its own, a store on it that waits 300 ms for replies, and counter "k".
struct ServerWithCounter {
  ServerWithCounter()
      : server(RedisProcess::Server()), store(SettingsFor(server ? server->port() : 1), 300ms) {
    ready = server && store.Add("k", "d,2024/01/01", added) == StoreStatus::kDone;
  }
  std::unique_ptr<RedisProcess> server;
  RedisStore store;
  SharedChange added;
  bool ready = false;
};

// Passes the batch until it is acknowledged; the number of attempts, or 0 when `limit` passed.
int PassUntilDone(RedisStore& store, std::uint64_t sequence, const std::vector<BatchEntry>& batch,
                  SharedView& view, std::chrono::milliseconds limit = 15s) {
  int attempts = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    ++attempts;
    if (store.Pass(sequence, batch, -1, view) == StoreStatus::kDone) return attempts;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

TEST(RedisFaultTest, KilledServerRestartsOnItsAppendOnlyFileAndTheBatchLandsOnce) {
  ServerWithCounter fixture;
  ASSERT_TRUE(fixture.ready);
  RedisProcess* server = fixture.server.get();
  RedisStore& store = fixture.store;
  const SharedChange& added = fixture.added;
  SharedView view;
  ASSERT_EQ(PassUntilDone(store, 1, {{"k", added.generation, 40}}, view), 1);

  server->Kill(SIGKILL);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(store.Pass(2, std::vector<BatchEntry>{{"k", added.generation, 2}}, -1, view),
            StoreStatus::kUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // bounded by the timeout
  EXPECT_FALSE(store.LastError().empty());

  ASSERT_TRUE(server->Start());
  ASSERT_GT(PassUntilDone(store, 2, {{"k", added.generation, 2}}, view), 0);
  EXPECT_TRUE(view.applied);
  EXPECT_EQ(Find(view, "k")->total, 42);
  EXPECT_TRUE(store.LastError().empty());
}

// Without and with a history: the day gets the batch's hits once, as the total does.
TEST(RedisFaultTest, ALostReplyIsNotCountedTwice) {
  for (const int historyDays : {0, 30}) {
    SCOPED_TRACE(historyDays);
    ServerWithCounter fixture;
    ASSERT_TRUE(fixture.ready);
    RedisProcess* server = fixture.server.get();
    RedisStore& store = fixture.store;
    const SharedChange& added = fixture.added;
    const DayWindow days{20000, historyDays};
    SharedView view;

    // The server sleeps longer than the client waits: it runs the batch after the client gave
    // up.
    std::thread sleeper([&] { server->Command({"DEBUG", "SLEEP", "1"}, 3s); });
    std::this_thread::sleep_for(100ms);
    const std::vector<BatchEntry> batch = {{"k", added.generation, 7}};
    EXPECT_EQ(store.Pass(1, batch, -1, days, view), StoreStatus::kUnavailable);
    sleeper.join();
    ASSERT_TRUE(WaitFor(
        [&] {
          return server->Integer({"HGET", "{t}:totals", "k"}) == 7;
        },
        3s))
        << "the server never ran the first send";
    int attempts = 0;
    while (store.Pass(1, batch, -1, days, view) != StoreStatus::kDone && ++attempts < 100) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_LT(attempts, 100);
    EXPECT_FALSE(view.applied);
    EXPECT_EQ(Find(view, "k")->total, 7);
    EXPECT_EQ(view.dayCounts, historyDays > 0);
    EXPECT_EQ(Find(view, "k")->today, historyDays > 0 ? 7 : 0);
    // The same batch from the spill file of that instance, a day later: nothing again.
    const DayWindow tomorrow{20001, historyDays};
    ASSERT_EQ(store.Resend(store.instance(), 1, batch, tomorrow), StoreStatus::kDone);
    EXPECT_EQ(server->Integer({"HGET", "{t}:totals", "k"}), 7);
    EXPECT_EQ(server->Integer({"HGET", "{t}:day:20000", "k"}, 0), historyDays > 0 ? 7 : 0);
    EXPECT_EQ(server->Integer({"EXISTS", "{t}:day:20001"}), 0);
  }
}

TEST(RedisFaultTest, ConnectedReplicasConfirmOrThePassIsNotDone) {
  testing::ReplicatedServers servers = testing::StartReplicated();
  ASSERT_TRUE(servers.replica);
  RedisProcess* master = servers.master.get();
  RedisProcess* replica = servers.replica.get();

  // A replica that fsyncs every write can take a while to confirm on a busy machine.
  RedisStore one(SettingsFor(master->port(), "t", 1), 2s);
  SharedChange added;
  ASSERT_EQ(one.Add("r", "d,2024/01/01", added), StoreStatus::kDone);
  SharedView view;
  ASSERT_EQ(one.Pass(1, std::vector<BatchEntry>{{"r", added.generation, 3}}, -1, view),
            StoreStatus::kDone);
  EXPECT_EQ(replica->Integer({"HGET", "{t}:totals", "r"}), 3);

  EXPECT_EQ(one.Replicas().seen, 1);

  // More replicas asked for than the master has: what the master applied is done, degraded.
  RedisStore two(SettingsFor(master->port(), "t", 2), 2s);
  EXPECT_EQ(two.Pass(1, std::vector<BatchEntry>{{"r", added.generation, 1}}, -1, view),
            StoreStatus::kDone);
  EXPECT_EQ(two.Replicas().asked, 2);
  EXPECT_EQ(two.Replicas().seen, 1);

  // A replica still connected that does not confirm in time: not done.
  std::thread sleeper([&] { replica->Command({"DEBUG", "SLEEP", "2"}, 5s); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(one.Pass(2, std::vector<BatchEntry>{{"r", added.generation, 1}}, -1, view),
            StoreStatus::kUnavailable);
  EXPECT_NE(one.LastError().find("replicas not confirming"), std::string::npos) << one.LastError();
  sleeper.join();

  // Pointed straight at a replica: refused, never written.
  RedisStore wrong(SettingsFor(replica->port()), 500ms);
  EXPECT_EQ(wrong.Pass(1, std::vector<BatchEntry>{{"r", added.generation, 5}}, -1, view),
            StoreStatus::kUnavailable);
  EXPECT_NE(wrong.LastError().find("not a master"), std::string::npos) << wrong.LastError();
  EXPECT_EQ(master->Integer({"HGET", "{t}:totals", "r"}), 5);
}

TEST(RedisFaultTest, AMasterThatStepsDownIsLeft) {
  std::unique_ptr<RedisProcess> a = RedisProcess::Server();
  std::unique_ptr<RedisProcess> b = RedisProcess::Server();
  ASSERT_TRUE(a && b);
  RedisStore store(SettingsFor(a->port()), 500ms);
  SharedView view;
  ASSERT_EQ(store.Pass(1, std::vector<BatchEntry>{}, -1, view), StoreStatus::kDone);
  ASSERT_TRUE(a->Command({"REPLICAOF", "127.0.0.1", std::to_string(b->port())}));
  SharedChange change;
  EXPECT_EQ(store.Add("z", "d,2024/01/01", change), StoreStatus::kUnavailable);
  EXPECT_NE(store.LastError().find("replica"), std::string::npos) << store.LastError();
  ASSERT_TRUE(a->Command({"REPLICAOF", "NO", "ONE"}));
  ASSERT_TRUE(
      WaitFor([&] { return store.Add("z", "d,2024/01/01", change) == StoreStatus::kDone; }, 10s));
}

TEST(RedisFaultTest, SentinelFailoverUnderLoadKeepsTheTotalExact) {
  testing::ReplicatedServers servers = testing::StartReplicated("main");
  ASSERT_TRUE(servers.sentinel);
  RedisProcess* master = servers.master.get();
  RedisProcess* replica = servers.replica.get();
  RedisProcess* sentinel = servers.sentinel.get();

  RedisSettings settings;
  std::string error;
  ASSERT_TRUE(ParseRedisSettings(
      ("sentinel://127.0.0.1:" + std::to_string(sentinel->port()) + "/main").c_str(), "t", "1",
      settings, error));
  RedisStore store(settings, 1s);
  SharedChange added;
  ASSERT_EQ(store.Add("f", "d,2024/01/01", added), StoreStatus::kDone);

  // A host's commit loop: hits keep arriving; a batch is resent until acknowledged. Its passes
  // keep a history: day 500 until the master is killed, day 501 after.
  DayWindow days{500, 400};
  std::int64_t counted = 0;
  std::int64_t pending = 0;
  std::uint64_t sequence = 0;
  bool frozen = false;
  std::vector<BatchEntry> batch;
  int failed = 0;
  int doneAfterFailover = 0;
  const int oldMasterPort = master->port();
  bool killed = false;
  // Election, the old master's return and its resync each wait on Sentinel's one-second checks;
  // a loaded machine stretches them, so the bound is generous.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (doneAfterFailover < 5 && std::chrono::steady_clock::now() < deadline) {
    pending += 13;  // hits since the last freeze
    if (!frozen) {
      batch = {{"f", added.generation, pending}};
      pending = 0;
      ++sequence;
      frozen = true;
    }
    SharedView view;
    if (store.Pass(sequence, batch, -1, days, view) == StoreStatus::kDone) {
      counted += batch[0].delta;
      frozen = false;
      if (killed) ++doneAfterFailover;
      if (sequence == 5 && !killed) {
        master->Kill(SIGKILL);
        killed = true;
        days.today = 501;
      }
    } else {
      ++failed;
    }
    if (killed && failed > 0 && master->port() == oldMasterPort && !master->Command({"PING"})) {
      // The old master comes back; the Sentinel turns it into the new master's replica, so
      // WAIT 1 can be met again.
      ReplyPtr address = sentinel->Command({"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "main"});
      if (address && address->type == REDIS_REPLY_ARRAY &&
          std::atoi(address->element[1]->str) == replica->port()) {
        ASSERT_TRUE(master->Start());
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(doneAfterFailover, 5) << store.LastError();
  EXPECT_GT(failed, 0);
  std::printf("failover: %d passes not done while the master was away\n", failed);
  EXPECT_EQ(replica->Integer({"HGET", "{t}:totals", "f"}), counted);
  // Every acknowledged hit is in exactly one day.
  EXPECT_EQ(replica->Integer({"HGET", "{t}:day:500", "f"}, 0) +
                replica->Integer({"HGET", "{t}:day:501", "f"}, 0),
            counted);
  EXPECT_GT(replica->Integer({"HGET", "{t}:day:501", "f"}, 0), 0);
}

}  // namespace
}  // namespace vormel
