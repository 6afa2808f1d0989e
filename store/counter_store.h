// The counter store: the settings read from the settings file at load, the counter table and
// the commit machinery that keeps the file in step with it. Built once by the server object
// and destroyed with it. Settings are read-only after construction; the table is guarded by
// its own lock. The destructor (or an earlier Shutdown) ends the commit thread after its final
// pass, with bounded waits on Windows, where it runs under the loader lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"
#include "store/commit_thread.h"
#include "store/counter_table.h"
#include "store/shared_commit.h"
#include "store/shared_store.h"

namespace vormel {

class ProfileSnapshot;

inline constexpr int kPathCapacity = 260;
inline constexpr char kDefaultPassword[] = "-";
// The longest service password kept and compared; vormel-host refuses to start with a longer one.
inline constexpr std::size_t kMaxPasswordLength = 79;

class CounterStore {
 public:
  // Finds the settings file, reads section `global`, runs LoadCounters and starts CommitThread.
  // With `[global] store=` naming a shared store, `sharedStores` opens it (null: the settings
  // file stays the store, and the key is reported); the first pass to it runs before return.
  explicit CounterStore(SharedStoreFactory sharedStores = nullptr);
  ~CounterStore();
  CounterStore(const CounterStore&) = delete;
  CounterStore& operator=(const CounterStore&) = delete;

  // Whether `pass` is the service manager's password; takes the same time wherever the texts
  // differ, only the lengths may show. Never, when the setting is longer than
  // kMaxPasswordLength.
  bool PasswordMatches(const char* pass) const;

  // Final pass and stop of the commit machinery; once only, the destructor then does nothing.
  void Shutdown();

  char settingsPath[kPathCapacity] = {};
  char password[kMaxPasswordLength + 1] = {};
  char head[2048] = {};
  char foot[2048] = {};
  char bin[32] = {};
  CounterTable table;
  std::int32_t commitIntervalMs = 1000;
  // `metrics` in section `global` (1 or yes): the module answers its Metrics command.
  bool metrics = false;

  CommitParams& commitParams() { return commitParams_; }
  // The shared store's commit pass, or null when the counters live in the settings file.
  SharedCommit* shared() const { return shared_.get(); }
  // Whether `store=` named a shared store, usable or not.
  bool NamesSharedStore() const { return shared_ != nullptr || storeProblem_[0] != '\0'; }

  // For load balancers: true while counting works (with a shared store: while the last
  // acknowledged pass is at most three intervals old). `line` gets one line saying so or why
  // not.
  bool Health(char* line, std::size_t size) const;

 private:
  void LoadCounters(const ProfileSnapshot& settings);
  void OpenSharedStore(const ProfileSnapshot& settings, const char* store,
                       SharedStoreFactory sharedStores);

  std::unique_ptr<SharedStore> sharedStore_;
  std::unique_ptr<SharedCommit> shared_;  // uses sharedStore_, so it goes first
  char storeProblem_[256] = {};           // why store= could not be used; empty when fine
  bool passwordTooLong_ = false;
  CommitParams commitParams_;
  Event stopEvent_;
  Thread commitThread_;
  bool shutDown_ = false;
};

// Milliseconds for a `commit` setting: seconds * 1000, at least 1000, clamped to 32 bits.
std::int32_t CommitIntervalFromText(const char* text);

}  // namespace vormel
