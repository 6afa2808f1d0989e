// The counter store: the settings read from the settings file at load, the counter table and
// the commit machinery that keeps the file in step with it. Built once by the server object
// and destroyed with it. Settings are read-only after construction; the table is guarded by
// its own lock. The destructor (or an earlier Shutdown) ends the commit thread after its final
// pass, with bounded waits on Windows, where it runs under the loader lock.
#pragma once

#include <cstdint>

#include "platform/event.h"
#include "platform/thread.h"
#include "store/commit_thread.h"
#include "store/counter_table.h"

namespace vormel {

class ProfileSnapshot;

inline constexpr int kPathCapacity = 260;
inline constexpr char kDefaultPassword[] = "-";

class CounterStore {
 public:
  // Finds the settings file, reads section `global`, runs LoadCounters and starts CommitThread.
  CounterStore();
  ~CounterStore();
  CounterStore(const CounterStore&) = delete;
  CounterStore& operator=(const CounterStore&) = delete;

  // Whether `pass` is the service manager's password; takes the same time wherever the texts
  // differ, only the lengths may show.
  bool PasswordMatches(const char* pass) const;

  // Final pass and stop of the commit machinery; once only, the destructor then does nothing.
  void Shutdown();

  char settingsPath[kPathCapacity] = {};
  char password[80] = {};
  char head[2048] = {};
  char foot[2048] = {};
  char bin[32] = {};
  CounterTable table;
  std::int32_t commitIntervalMs = 1000;
  // `metrics` in section `global` (1 or yes): the module answers its Metrics command.
  bool metrics = false;

  CommitParams& commitParams() { return commitParams_; }

 private:
  void LoadCounters(const ProfileSnapshot& settings);

  CommitParams commitParams_;
  Event stopEvent_;
  Thread commitThread_;
  bool shutDown_ = false;
};

// Milliseconds for a `commit` setting: seconds * 1000, at least 1000, clamped to 32 bits.
std::int32_t CommitIntervalFromText(const char* text);

}  // namespace vormel
