// A commit pass of 1000 changed counters against a real redis-server on loopback (started by
// the benchmark, append-only file on): the store call alone, and the whole pass with freezing
// the batch and folding the totals into the table, without a history of hits per day and with
// one of 400 days (the day's hits added in the same script, today's and yesterday's counts
// back). Each reports the commands the server ran per pass, which must be one: the pass is one
// round trip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "store/redis/redis_store.h"
#include "store/shared_commit.h"
#include "tests/redis/redis_process.h"

namespace vormel {
namespace {

constexpr int kCounters = 1000;

testing::RedisProcess& Server() {
  static std::unique_ptr<testing::RedisProcess> server = testing::RedisProcess::Server();
  if (!server) {
    std::fprintf(stderr, "redis_bench: redis-server did not start\n");
    std::exit(1);
  }
  return *server;
}

RedisSettings Settings() {
  RedisSettings settings;
  std::string error;
  ParseRedisSettings(("redis://127.0.0.1:" + std::to_string(Server().port())).c_str(), "bench", "",
                     settings, error);
  return settings;
}

// Calls of the commands a client sends per pass (EVALSHA, EVAL, WAIT); the commands the
// script runs inside the server are not round trips and are not counted.
long long CommandsProcessed() {
  ReplyPtr info = Server().Command({"INFO", "commandstats"});
  const std::string text = info ? std::string(info->str, info->len) : "";
  long long calls = 0;
  for (const char* name :
       {"cmdstat_evalsha:calls=", "cmdstat_eval:calls=", "cmdstat_wait:calls="}) {
    const std::size_t at = text.find(name);
    if (at != std::string::npos) calls += std::atoll(text.c_str() + at + std::strlen(name));
  }
  return calls;
}

std::vector<ImportEntry> Counters() {
  std::vector<ImportEntry> entries;
  entries.reserve(kCounters);
  for (int i = 0; i < kCounters; ++i) {
    entries.push_back({"counter" + std::to_string(i), 1000 + i, "Counter,2024/01/01"});
  }
  return entries;
}

// The store call: a frozen batch of 1000 deltas out, 1000 totals back.
void BM_RedisStorePass1000(benchmark::State& state) {
  Server().Command({"FLUSHALL"});
  RedisStore store(Settings(), std::chrono::milliseconds(2000));
  int imported = 0;
  store.Import(Counters(), imported);
  SharedView view;
  store.Pass(1, {}, -1, view);
  std::vector<BatchEntry> batch;
  for (const SharedCounter& counter : view.counters) {
    batch.push_back({counter.name, counter.generation, 3});
  }
  std::uint64_t sequence = 1;
  const long long before = CommandsProcessed();
  for (auto _ : state) {
    if (store.Pass(++sequence, batch, view.epoch, view) != StoreStatus::kDone) {
      state.SkipWithError("pass not acknowledged");
      break;
    }
  }
  const long long commands = CommandsProcessed() - before;
  state.counters["commands_per_pass"] =
      static_cast<double>(commands) / static_cast<double>(state.iterations());
  state.counters["counters"] = static_cast<double>(view.counters.size());
}
BENCHMARK(BM_RedisStorePass1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pass that reads state.range(0) days of the window whole (a host reads the window a part
// per pass after its first pass, a new day or a maintenance change): 1000 counters with hits
// on each of 400 days.
void BM_RedisStoreWindowRead(benchmark::State& state) {
  Server().Command({"FLUSHALL"});
  RedisStore store(Settings(), std::chrono::milliseconds(2000));
  int imported = 0;
  store.Import(Counters(), imported);
  constexpr int kDays = 400;
  constexpr std::int32_t kToday = 20000;
  const int readDays = static_cast<int>(state.range(0));
  const DayWindow window{kToday, kDays, kToday - readDays + 1, readDays};
  std::vector<DayEntry> days;
  for (std::int32_t day = kToday - kDays + 1; day <= kToday; ++day) {
    days.clear();
    for (int i = 0; i < kCounters; ++i) {
      days.push_back({"counter" + std::to_string(i), day, static_cast<std::uint32_t>(1 + i % 50)});
    }
    SharedChange change;
    if (store.SetDays(days, window, change) != StoreStatus::kDone) {
      state.SkipWithError("days not set");
      return;
    }
  }
  SharedView view;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    if (store.Pass(++sequence, {}, -1, window, view) != StoreStatus::kDone ||
        view.window.size() != static_cast<std::size_t>(readDays)) {
      state.SkipWithError("pass not acknowledged");
      break;
    }
  }
  std::size_t cells = 0;
  for (const SharedDay& day : view.window) cells += day.hits.size();
  state.counters["day_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_RedisStoreWindowRead)
    ->ArgName("days")
    ->Arg(32)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole pass of a host: 1000 counters advanced since the last one; state.range(0) days of
// history (0: none).
void BM_SharedCommitPass1000(benchmark::State& state) {
  Server().Command({"FLUSHALL"});
  const int historyDays = static_cast<int>(state.range(0));
  std::unique_ptr<DayHistory> history;
  if (historyDays > 0) history = std::make_unique<DayHistory>(historyDays);
  RedisStore store(Settings(), std::chrono::milliseconds(2000));
  auto table = std::make_unique<CounterTable>();
  std::vector<ImportEntry> entries = Counters();
  for (const ImportEntry& entry : entries) {
    table->Append(entry.name.c_str());
    table->SetValue(table->count - 1, static_cast<std::int32_t>(entry.value));
    table->SetCommittedValue(table->count - 1, static_cast<std::int32_t>(entry.value));
  }
  SharedCommit commit(*table, store, std::move(entries));
  commit.AttachHistory(history.get(), DayZone{true, 0}, &SystemWallClock);
  commit.Pass();
  const long long before = CommandsProcessed();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kCounters; ++i) table->Advance(i);
    state.ResumeTiming();
    if (commit.Pass() != StoreStatus::kDone) {
      state.SkipWithError("pass not acknowledged");
      break;
    }
  }
  const long long commands = CommandsProcessed() - before;
  state.counters["commands_per_pass"] =
      static_cast<double>(commands) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SharedCommitPass1000)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vormel

BENCHMARK_MAIN();
