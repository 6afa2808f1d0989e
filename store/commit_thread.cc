#include "store/commit_thread.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "platform/log.h"
#include "platform/profile.h"
#include "store/decimal.h"

namespace vormel {
namespace {

// One pass runs at a time (the thread's own), so its scratch space can be static.
struct PassScratch {
  ProfileChange changes[kMaxCounters];
  int indices[kMaxCounters];
  std::int32_t written[kMaxCounters];
  std::int32_t previous[kMaxCounters];
  char texts[kMaxCounters][32];
};

void RecordGoodPass(CommitParams& params, std::uint64_t advances) {
  params.advancesWritten.fetch_add(advances, std::memory_order_relaxed);
  params.goodPasses.fetch_add(1, std::memory_order_relaxed);
  params.lastGoodPassMs.store(SteadyMs(), std::memory_order_relaxed);
}

}  // namespace

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int CommitPass(CommitParams& params) {
  static PassScratch scratch;
  static std::mutex passMutex;
  std::lock_guard<std::mutex> onePass(passMutex);
  CounterTable& table = *params.table;

  // Shared, so images keep flowing; add, reset and delete wait, which keeps this pass's file
  // write ordered against their own writes.
  std::shared_lock<SharedMutex> guard(table.lock);
  int changed = 0;
  table.ForEach([&](int i, const char* name) {
    const std::int32_t value = table.Value(i);
    if (value == table.CommittedValue(i)) return;
    FormatDecimal(value, scratch.texts[changed], sizeof scratch.texts[changed]);
    scratch.changes[changed] = ProfileChange{name, scratch.texts[changed]};
    scratch.indices[changed] = i;
    scratch.written[changed] = value;
    scratch.previous[changed] = table.CommittedValue(i);
    ++changed;
  });
  if (changed == 0) {
    RecordGoodPass(params, 0);
    return 0;
  }
  if (!WriteProfileStrings("counter", {scratch.changes, static_cast<std::size_t>(changed)},
                           params.settingsPath)) {
    params.failedPasses.fetch_add(1, std::memory_order_relaxed);
    LogError("could not write %d changed counter value(s) to %s; retrying next pass", changed,
             params.settingsPath);
    return -1;
  }
  // committedValues is written by this pass and by delete (which holds the lock alone).
  std::uint64_t advances = 0;
  for (int k = 0; k < changed; ++k) {
    table.SetCommittedValue(scratch.indices[k], scratch.written[k]);
    // Modulo 2^32, so a value that wrapped past the largest int still counts its steps.
    advances += static_cast<std::uint32_t>(scratch.written[k]) -
                static_cast<std::uint32_t>(scratch.previous[k]);
  }
  RecordGoodPass(params, advances);
  return changed;
}

void RunCommitPass(CommitParams& params, bool last) {
  if (params.shared == nullptr) {
    CommitPass(params);
  } else if (last) {
    // Half of the unload's wait, so the thread is sure to finish within it.
    params.shared->FinalPass(5000);
  } else {
    params.shared->Pass();
  }
}

void CommitThread(void* argument) {
  CommitParams& params = *static_cast<CommitParams*>(argument);
  for (;;) {
    WaitResult waited = params.stopEvent != nullptr
                            ? params.stopEvent->Wait(params.intervalMs.load())
                            : WaitResult::Failed;
    params.passing.store(true);
    RunCommitPass(params, waited != WaitResult::Timeout);
    params.passing.store(false);
    if (waited != WaitResult::Timeout) break;
  }
  params.intervalMs.store(0);
}

bool StopCommitThread(CommitParams& params) {
  if (params.stopEvent != nullptr) params.stopEvent->Set();
  for (int sleeps = 0; params.intervalMs.load() != 0; ++sleeps) {
    if (sleeps == 101) return false;
    SleepMs(100);
  }
  return true;
}

void FinishCommits(CommitParams& params, Thread& thread) {
  if (!thread.Joinable()) {
    RunCommitPass(params, true);  // the thread never started: this pass is the only one
    return;
  }
  if (params.stopEvent != nullptr) params.stopEvent->Set();
  // A routine that has not begun cannot begin while the unload holds the loader lock, and at
  // process exit the system has already ended it; waiting for its final pass would be in vain.
  // A thread ended inside a pass may have left that pass's locks held, so then none is run.
  const bool exiting = ProcessIsExiting();
  if (thread.CancelIfNotStarted() || exiting) {
    if (!exiting || !params.passing.load()) {
      RunCommitPass(params, true);
    } else {
      LogError("process exiting during a commit pass; its last changes are not written");
    }
    params.intervalMs.store(0);
    thread.Join();  // returns at once: nothing is left to run
    return;
  }
  if (!StopCommitThread(params)) {
    LogError("commit thread still writing after 10.1 s");
  }
  thread.Join();
}

}  // namespace vormel
