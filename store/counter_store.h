// The counter store: the settings read once from section `global` of the settings file, the
// counter table, the one backend that keeps the counters beyond this process (the settings
// file, or a shared store that `store=` names) and the commit thread that runs its passes.
// Built once by the server object and destroyed with it. Everything else reaches the counters
// through the operations below, which take the table's lock as each needs; settings are
// read-only after construction. The destructor (or an earlier Shutdown) ends the commit thread
// after its final pass, with bounded waits on Windows, where it runs under the loader lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/profile.h"
#include "platform/thread.h"
#include "store/commit_thread.h"
#include "store/counter_backend.h"
#include "store/counter_table.h"
#include "store/day_history.h"
#include "store/shared_store.h"

namespace vormel {

inline constexpr int kPathCapacity = 260;
inline constexpr char kDefaultPassword[] = "-";
// The longest service password kept and compared; vormel-host refuses to start with a longer one.
inline constexpr std::size_t kMaxPasswordLength = 79;

// What section `global` says about the pages and the commit passes.
struct GlobalSettings {
  char password[kMaxPasswordLength + 1] = {};
  char head[2048] = {};
  char foot[2048] = {};
  char bin[32] = {};
  std::int32_t commitIntervalMs = 1000;
  // `metrics` (1 or yes): the module answers its Metrics command.
  bool metrics = false;
};

// Builds the backend over the store's table; a test's in-memory fake, in place of the one that
// section `global` chooses.
using BackendMaker = std::function<std::unique_ptr<CounterBackend>(CounterTable&)>;

class CounterStore {
 public:
  // Finds the settings file, reads section `global` once, loads the counters, chooses the
  // backend and starts CommitThread. With `[global] store=` naming a shared store,
  // `sharedStores` opens it (null: the settings file stays the store, and the key is reported);
  // the first pass to it runs before return. `backend`, when given, replaces that choice.
  explicit CounterStore(SharedStoreFactory sharedStores = nullptr,
                        const BackendMaker& backend = nullptr);
  ~CounterStore();
  CounterStore(const CounterStore&) = delete;
  CounterStore& operator=(const CounterStore&) = delete;

  const GlobalSettings& global() const { return global_; }
  // Any other key of section `global`, as the load read it (cut to size - 1 bytes; "" when
  // missing).
  std::size_t GlobalSetting(const char* key, char* buffer, std::size_t size) const;
  const char* settingsPath() const { return settingsPath_; }

  // Whether `pass` is the service manager's password; takes the same time wherever the texts
  // differ, only the lengths may show. Never, when the setting is longer than
  // kMaxPasswordLength.
  bool PasswordMatches(const char* pass) const;

  // The image path: `draw` (the renderer's Counter2) over a block for `parameters`, under the
  // table's shared hold so that add and delete cannot move names under it.
  std::int32_t DrawImage(const char* parameters, unsigned char* output,
                         std::int32_t (*draw)(RenderBlock*));
  // The value of the live counter `name`; false when there is none.
  bool FindValue(const char* name, std::int32_t& value) const;
  // Advances the live counter `name` as an image hit does; its new value, false when none.
  bool Hit(const char* name, std::int32_t& value);
  // Calls visit(name, value, descriptions) for every entry in table order, deleted ones
  // included (their name begins with a blank), under one shared hold: no row is seen half
  // added or half deleted, and `descriptions` is of the same moment.
  template <typename Visit>
  void ForEachCounter(Visit&& visit) const {
    std::shared_lock<SharedMutex> guard(table_.lock);
    const std::unique_ptr<const DescriptionSnapshot> descriptions = backend_->Descriptions();
    table_.ForEach([&](int i, const char* name) { visit(name, table_.Value(i), *descriptions); });
  }

  // The changes, through the backend (CounterBackend says what each does).
  StoreStatus Add(const char* name, const char* storedDescription);
  StoreStatus Reset(const char* name, const char* valueText);
  StoreStatus Delete(const char* name);
  StoreStatus SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome);

  // Hits per day, with `history=DAYS` in section `global` (1 to kMaxHistoryDays); 0 when off.
  int HistoryDays() const { return history_ ? history_->days() : 0; }
  // The day number (exchange/day_date.h) it is now in the zone of `tz=`.
  std::int32_t Today() const { return backend_->Today(); }
  // The hits of the live counter `name` on the `count` days ending today, oldest first, into
  // `out`; today's include the hits the next pass will carry. `count` is 1 to HistoryDays().
  // False when history is off or there is no such counter.
  bool CounterDays(const char* name, int count, std::uint32_t* out) const;
  // The sum of those `count` days (1: today); false as CounterDays.
  bool RecentHits(const char* name, int count, std::uint64_t& hits) const;
  // Every live counter's days summed, as CounterDays counts them; false when history is off.
  bool SiteDays(int count, std::uint64_t* out) const;
  // Calls visit(name, value, descriptions, days) as ForEachCounter does, with the entry's
  // `count` days ending today in `days` (nullptr when history is off).
  template <typename Visit>
  void ForEachCounterDays(int count, Visit&& visit) const {
    std::shared_lock<SharedMutex> guard(table_.lock);
    const std::unique_ptr<const DescriptionSnapshot> descriptions = backend_->Descriptions();
    std::vector<std::uint32_t> days(history_ ? static_cast<std::size_t>(count) : 0);
    const std::int32_t today = Today();
    table_.ForEach([&](int i, const char* name) {
      if (history_) EntryDays(i, today, count, days.data());
      visit(name, table_.Value(i), *descriptions,
            static_cast<const std::uint32_t*>(history_ ? days.data() : nullptr));
    });
  }
  // Sets days from an import, all or nothing (CounterBackend::SetDays).
  StoreStatus SetDays(std::span<const DayEntry> entries) { return backend_->SetDays(entries); }
  // For tests of day rollover: the wall clock the history reads.
  void SetWallClockForTests(WallClock clock);

  // One commit pass now, beside the thread's: the entries it sent, or -1 when it failed.
  int CommitPass();
  const PassFigures& figures() const { return backend_->figures(); }

  // Whether `store=` named a shared store, usable or not.
  bool NamesSharedStore() const { return sharedStore_ != nullptr || storeProblem_[0] != '\0'; }
  // For load balancers: true while counting works (with a shared store: while the last
  // acknowledged pass is at most three intervals old, and, with `replicas_strict=yes`, was
  // confirmed by as many replicas as `replicas=` asks for). `line` gets one line saying so or
  // why not; "degraded: " when fewer replicas confirmed.
  bool Health(char* line, std::size_t size) const;
  // True while a shared store is in use and no pass has reached it: the table holds the
  // settings file's counters, not the shared ones, and must not be shown as if it did.
  bool SharedStoreNeverReached() const;

  // Final pass and stop of the commit machinery; once only, the destructor then does nothing.
  void Shutdown();

  // For tests and benchmarks that drive the table beside the store, and tests that point the
  // settings file elsewhere to make its writes fail; the service uses the operations above.
  CounterTable& table() { return table_; }
  GlobalSettings& globalForTests() { return global_; }
  void RedirectSettingsFileForTests(const char* path);

 private:
  void LoadCounters(const ProfileSnapshot& settings);
  // Reads `history=` and `tz=`; builds the history when on.
  void ReadHistorySettings();
  // Entry i's days as CounterDays gives them; call with the table's lock held.
  void EntryDays(int i, std::int32_t today, int count, std::uint32_t* out) const;
  void OpenSharedStore(const ProfileSnapshot& settings, const char* store,
                       SharedStoreFactory sharedStores);
  // The file beside the settings file with `extension` in place of "ini".
  std::string SiblingPath(const char* extension) const;

  char settingsPath_[kPathCapacity] = {};
  GlobalSettings global_;
  ProfileSnapshot settings_;  // the version of the file the load read
  CounterTable table_;
  std::unique_ptr<DayHistory> history_;  // null when `history=` is off
  DayZone zone_;
  std::unique_ptr<SharedStore> sharedStore_;
  std::unique_ptr<CounterBackend> backend_;  // may use sharedStore_, so it goes first
  char storeProblem_[256] = {};              // why store= could not be used; empty when fine
  bool passwordTooLong_ = false;
  bool replicasStrict_ = false;  // `replicas_strict=yes`: a degraded store is unhealthy
  CommitParams commitParams_;
  Event stopEvent_;
  Thread commitThread_;
  bool shutDown_ = false;
};

// Milliseconds for a `commit` setting: seconds * 1000, at least 1000, clamped to 32 bits.
std::int32_t CommitIntervalFromText(const char* text);

}  // namespace vormel
