/*
 * Builds the counter store from one snapshot of the settings file. It reads section global, loads
 * the counters, builds the history, picks the backend (a test's maker, a shared store that store=
 * names, else the settings file) and starts the commit thread. Reads take the table's shared hold
 * and answer from the table and the history, adding to today the hits the next pass will carry;
 * changes go straight to the backend. Shutdown runs once, from the destructor or earlier, and ends
 * the commit thread before the stop event is closed.
 */
#include "store/counter_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings_dir.h"
#include "store/decimal.h"
#include "store/file_backend.h"
#include "store/shared_commit.h"

namespace vormel {

namespace {

// Fills `path` with the settings file's path and returns it.
const char* LocateSettingsFile(char (&path)[kPathCapacity]) {
  static constexpr char kFileName[] = "vormel.ini";
  std::size_t length = GetSettingsDirectory(path, sizeof path);
  // sizeof kFileName counts its terminator, so this checks room for separator, name and
  // terminator; an unknown or too long directory leaves the bare file name, relative to the
  // working directory.
  if (length == 0 || length + 1 + sizeof kFileName > sizeof path) {
    LogError("settings directory unusable or too long; using ./%s", kFileName);
    length = 0;
    path[0] = '\0';
  } else {
    path[length++] = kPathSeparator;
  }
  // The terminator is copied with the name.
  std::memcpy(path + length, kFileName, sizeof kFileName);
  return path;
}

}  // namespace

std::int32_t CommitIntervalFromText(const char* text) {
  // commit=30 gives 30000 ms; zero or a negative number falls to the 1000 ms floor.
  std::int64_t ms = ParseDecimal64(text) * 1000;
  if (ms < 1000) return 1000;
  // commit=3000000 gives 3000000000 ms, beyond 32 bits, so the interval becomes 2147483647 ms.
  if (ms > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(ms);
}

// All settings from one version of the file, so a write racing the start cannot pair a counter
// list of one version with values of another.
CounterStore::CounterStore(SharedStoreFactory sharedStores, const BackendMaker& backend)
    : settings_(LocateSettingsFile(settingsPath_)), stopEvent_(true, false) {
  // One byte more than is kept: a password that does not fit is refused, never cut.
  char pass[sizeof global_.password + 1];
  settings_.GetString("global", "pass", kDefaultPassword, pass, sizeof pass);
  // pass is one byte longer than the kept field: with 80 bytes kept, a 79-character password fits,
  // and an 80-character one reads as 80 characters and is refused.
  passwordTooLong_ = std::strlen(pass) >= sizeof global_.password;
  if (passwordTooLong_) {
    LogError(
        "the service password in %s has more than %d characters; no password opens the "
        "manager until it is shortened",
        settingsPath_, static_cast<int>(kMaxPasswordLength));
  } else {
    // strlen is below sizeof password here, so the copy carries the terminator.
    std::memcpy(global_.password, pass, sizeof global_.password);
  }
  settings_.GetString("global", "bin", "cgi-bin", global_.bin, sizeof global_.bin);
  settings_.GetString("global", "head", "", global_.head, sizeof global_.head);
  settings_.GetString("global", "foot", "", global_.foot, sizeof global_.foot);
  char commit[256];
  GlobalSetting("commit", commit, sizeof commit);
  global_.commitIntervalMs = CommitIntervalFromText(commit);
  char metricsSetting[8];
  GlobalSetting("metrics", metricsSetting, sizeof metricsSetting);
  // Only the exact texts "1" and "yes" turn metrics on; "Yes" or "true" leave them off, and longer
  // values are cut to 7 characters.
  global_.metrics =
      std::strcmp(metricsSetting, "1") == 0 || std::strcmp(metricsSetting, "yes") == 0;

  char store[256];
  GlobalSetting("store", store, sizeof store);
  char strict[8];
  GlobalSetting("replicas_strict", strict, sizeof strict);
  replicasStrict_ = std::strcmp(strict, "yes") == 0 || std::strcmp(strict, "1") == 0;

  // Counters load before the backend is chosen, since the backends and the shared store's imports
  // are built over the loaded table.
  LoadCounters(settings_);
  // The history is built before any backend, which is handed history_.get().
  ReadHistorySettings();
  // The one choice of backend.
  if (backend) {
    // A maker takes precedence: store= is then not opened at all.
    backend_ = backend(table_);
  } else if (store[0] != '\0' && std::strcmp(store, "ini") != 0) {
    OpenSharedStore(settings_, store, sharedStores);
  }
  // Also reached when OpenSharedStore failed, so an unusable store= falls back to counting in the
  // settings file.
  if (!backend_) {
    auto file = std::make_unique<FileBackend>(table_, settingsPath_);
    file->AttachHistory(history_.get(), zone_, &SystemWallClock);
    // Beside the settings file: vormel.ini -> vormel.history.
    if (history_) file->OpenHistory(SiblingPath("history"));
    backend_ = std::move(file);
  }
  // Covers whichever backend was chosen, including a maker's; for the file and shared backends it
  // repeats the same arguments.
  backend_->AttachHistory(history_.get(), zone_, &SystemWallClock);

  // Params are complete before Start, since the thread reads them from its first wait.
  commitParams_.backend = backend_.get();
  commitParams_.intervalMs.store(global_.commitIntervalMs);
  // Without a valid event the thread's wait reports Failed at once, so it runs one final pass,
  // sets intervalMs to 0 and ends.
  commitParams_.stopEvent = stopEvent_.valid() ? &stopEvent_ : nullptr;
  if (!commitThread_.Start(&CommitThread, &commitParams_)) {
    // intervalMs 0 marks no running thread, as CommitThread leaves it; at shutdown FinishCommits
    // finds the thread not joinable and runs the final pass itself.
    commitParams_.intervalMs.store(0);
    LogError("commit thread did not start; counter values are written only at unload");
  }
}

CounterStore::~CounterStore() { Shutdown(); }

// The final pass, then the event. Also run by the server object when the process exits with
// the module loaded, in place of static destruction.
void CounterStore::Shutdown() {
  if (shutDown_) return;
  // Set before the work, so the destructor after an explicit Shutdown returns at once.
  shutDown_ = true;
  // FinishCommits sets the event, so it runs before the event is closed; the pointer is cleared so
  // nothing reaches the closed event through the params.
  FinishCommits(commitParams_, commitThread_);
  commitParams_.stopEvent = nullptr;
  stopEvent_.Close();
}

std::size_t CounterStore::GlobalSetting(const char* key, char* buffer, std::size_t size) const {
  return settings_.GetString("global", key, "", buffer, size);
}

void CounterStore::OpenSharedStore(const ProfileSnapshot& settings, const char* store,
                                   SharedStoreFactory sharedStores) {
  std::string error;
  if (sharedStores == nullptr) {
    // The setting is not repeated: it may hold a password, and /healthz shows this line.
    error = "store= needs a build with a shared store";
  } else {
    char install[80];
    char replicas[32];
    GlobalSetting("install", install, sizeof install);
    GlobalSetting("replicas", replicas, sizeof replicas);
    sharedStore_ = sharedStores(store, install, replicas, global_.commitIntervalMs, error);
  }
  if (!sharedStore_) {
    // A non-empty storeProblem_ makes Health unhealthy and NamesSharedStore true, although
    // counting goes on in the settings file.
    std::snprintf(storeProblem_, sizeof storeProblem_, "%s", error.c_str());
    LogError("%s; counting in %s instead", storeProblem_, settingsPath_);
    return;
  }
  // What this host would bring to an install that was never set up.
  std::vector<ImportEntry> imports;
  // Each entry's value and its description from section desc, cut to 255 bytes, form what this
  // host offers the shared store.
  table_.ForEach([&](int i, const char* name) {
    char description[256];
    settings.GetString("desc", name, "", description, sizeof description);
    imports.push_back(ImportEntry{name, table_.Value(i), description});
  });
  // Beside the settings file, in the host's home: vormel.ini -> vormel.spill.
  std::string spillPath(settingsPath_);
  // The path ends in "ini" as LocateSettingsFile builds it: /x/vormel.ini becomes /x/vormel.spill.
  spillPath.replace(spillPath.size() - std::strlen("ini"), 3, "spill");
  auto shared = std::make_unique<SharedCommit>(table_, *sharedStore_, std::move(imports),
                                               std::move(spillPath));
  shared->AttachHistory(history_.get(), zone_, &SystemWallClock);
  // The first pass before the first request: the images start from the shared counts.
  shared->Pass();
  backend_ = std::move(shared);
}

std::string CounterStore::SiblingPath(const char* extension) const {
  std::string path(settingsPath_);
  // With "history", vormel.ini becomes vormel.history.
  path.replace(path.size() - std::strlen("ini"), 3, extension);
  return path;
}

bool CounterStore::SharedStoreNeverReached() const {
  // lastGoodPassMs stays -1 until RecordPass sees a good pass.
  return sharedStore_ != nullptr && figures().lastGoodPassMs.load(std::memory_order_relaxed) < 0;
}

bool CounterStore::Health(char* line, std::size_t size) const {
  // A store= problem decides first; without a shared store the file backend is always reported ok.
  if (storeProblem_[0] != '\0') {
    std::snprintf(line, size, "unhealthy: %s\n", storeProblem_);
    return false;
  }
  if (sharedStore_ == nullptr) {
    std::snprintf(line, size, "ok\n");
    return true;
  }
  const long long last = figures().lastGoodPassMs.load(std::memory_order_relaxed);
  // Meaningless while last is -1, which the next check catches before age is used.
  const long long age = MonotonicMs() - last;
  const char* reason = sharedStore_->OutageReason();
  // The store's outage reason leads the line, joined by "; " only when it is not empty.
  const char* separator = reason[0] != '\0' ? "; " : "";
  if (last < 0) {
    std::snprintf(line, size, "unhealthy: %s%sno pass has reached the shared store yet\n", reason,
                  separator);
    return false;
  }
  // With 1000 ms passes, an acknowledgement 3001 ms old is unhealthy; 3LL keeps the product from
  // overflowing with an interval near the 32-bit limit.
  if (age > 3LL * global_.commitIntervalMs) {
    std::snprintf(line, size, "unhealthy: %s%slast pass reached the shared store %lld ms ago\n",
                  reason, separator, age);
    return false;
  }
  const ReplicaLevel replicas = sharedStore_->Replicas();
  const int seen = figures().replicasSeen.load(std::memory_order_relaxed);
  // seen is -1 when the store asks for no replicas, so the check is skipped; asked 3 and seen 2
  // reports degraded, unhealthy only with replicas_strict.
  if (seen >= 0 && seen < replicas.asked) {
    std::snprintf(line, size,
                  "degraded: %d of %d replicas confirm writes; last pass reached the shared "
                  "store %lld ms ago\n",
                  seen, replicas.asked, age);
    return !replicasStrict_;
  }
  std::snprintf(line, size, "ok: last pass reached the shared store %lld ms ago\n", age);
  return true;
}

void CounterStore::LoadCounters(const ProfileSnapshot& settings) {
  // False means the table filled up; the counters loaded so far stay.
  if (!table_.Load(settings)) {
    LogError(
        "%s holds more counters than the table takes (%d entries, %d name bytes); the "
        "rest are not loaded",
        settingsPath_, kMaxCounters, kNamesCapacity);
  }
}

void CounterStore::ReadHistorySettings() {
  char text[32];
  GlobalSetting("history", text, sizeof text);
  const std::int64_t days = ParseDecimal64(text);
  // An empty setting logs nothing; history=0 is accepted and keeps none, history=30 keeps 30 days.
  if (text[0] != '\0' && (days < 0 || days > kMaxHistoryDays)) {
    LogError("history=%s in %s is not a number of days from 0 to %d; no history is kept", text,
             settingsPath_, kMaxHistoryDays);
  } else if (days > 0) {
    history_ = std::make_unique<DayHistory>(static_cast<int>(days));
  }
  GlobalSetting("tz", text, sizeof text);
  // An empty tz= keeps the default zone without a message.
  if (text[0] != '\0' && !ParseDayZone(text, zone_)) {
    LogError("tz=%s in %s is not +HHMM or -HHMM; days end at the server's local midnight", text,
             settingsPath_);
  }
}

void CounterStore::SetWallClockForTests(WallClock clock) {
  backend_->AttachHistory(history_.get(), zone_, clock);
}

void CounterStore::EntryDays(int i, std::int32_t today, int count, std::uint32_t* out) const {
  // count days oldest first, so today is the last slot.
  history_->Days(i, today, count, out);
  // Hits the next pass will carry belong to today.
  if (count > 0) {
    // Summed in 64 bits and capped at UINT32_MAX, so pending hits cannot wrap today's total.
    out[count - 1] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{out[count - 1]} + backend_->PendingHits(i), UINT32_MAX));
  }
}

bool CounterStore::CounterDays(const char* name, int count, std::uint32_t* out) const {
  // A count outside 1 to the history's days is refused before the lock is taken.
  if (!history_ || count < 1 || count > history_->days()) return false;
  // The hold keeps the index valid while the days are read, and PendingHits needs the lock held.
  std::shared_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return false;
  EntryDays(index, Today(), count, out);
  return true;
}

bool CounterStore::RecentHits(const char* name, int count, std::uint64_t& hits) const {
  if (!history_ || count < 1 || count > history_->days()) return false;
  std::shared_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return false;
  // A sum of a few days on an image request: no copy of the days.
  const std::int32_t today = Today();
  hits = backend_->PendingHits(index);
  // k = 0 is today: count 3 sums today and the two days before, plus the pending hits.
  for (int k = 0; k < count; ++k) hits += history_->Hits(index, today - k);
  return true;
}

bool CounterStore::SiteDays(int count, std::uint64_t* out) const {
  if (!history_ || count < 1 || count > history_->days()) return false;
  std::vector<std::uint32_t> days(static_cast<std::size_t>(count));
  // out is zeroed and then gets each live entry's days added, in 64 bits so the sums of 32-bit
  // days do not wrap.
  std::fill(out, out + count, 0);
  std::shared_lock<SharedMutex> guard(table_.lock);
  const std::int32_t today = Today();
  table_.ForEach([&](int i, const char* name) {
    // Deleted entries keep their slot with a name that begins with a blank.
    if (name[0] == ' ') return;  // deleted
    EntryDays(i, today, count, days.data());
    for (int k = 0; k < count; ++k) out[k] += days[static_cast<std::size_t>(k)];
  });
  return true;
}

bool CounterStore::PasswordMatches(const char* pass) const {
  // A password longer than the field is never matched, whatever is typed.
  if (passwordTooLong_) return false;
  // Time independent of where the texts differ; only the lengths may show.
  const char* password = global_.password;
  const std::size_t a = std::strlen(pass);
  const std::size_t b = std::strlen(password);
  // Unequal lengths start the difference at 1, and the loop still walks the longer text, padding
  // the shorter with zeros: "abc" against "abcd" runs 4 rounds.
  unsigned char difference = a == b ? 0 : 1;
  const std::size_t n = a > b ? a : b;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a ? static_cast<unsigned char>(pass[i]) : 0;
    unsigned char y = i < b ? static_cast<unsigned char>(password[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

std::int32_t CounterStore::DrawImage(const char* parameters, unsigned char* output,
                                     std::int32_t (*draw)(RenderBlock*)) {
  RenderBlock block = table_.BlockFor(parameters, output);
  std::shared_lock<SharedMutex> guard(table_.lock);
  return draw(&block);
}

bool CounterStore::FindValue(const char* name, std::int32_t& value) const {
  std::shared_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return false;
  value = table_.Value(index);
  return true;
}

bool CounterStore::Hit(const char* name, std::int32_t& value) {
  std::shared_lock<SharedMutex> guard(table_.lock);
  const int index = table_.FindCounter(name);
  if (index < 0) return false;
  // Hits take only the shared hold, so many may advance at once; add and delete, which hold the
  // lock alone, are kept out.
  value = table_.Advance(index);
  return true;
}

StoreStatus CounterStore::Add(const char* name, const char* storedDescription) {
  return backend_->Add(name, storedDescription);
}

StoreStatus CounterStore::Reset(const char* name, const char* valueText) {
  return backend_->Reset(name, valueText);
}

StoreStatus CounterStore::Delete(const char* name) { return backend_->Delete(name); }

StoreStatus CounterStore::SetCounters(std::span<const ImportEntry> entries, SetOutcome& outcome) {
  return backend_->SetCounters(entries, outcome);
}

int CounterStore::CommitPass() {
  // The backend's pass returns only a status; the entry count is read from the figures that
  // RecordPass left.
  if (backend_->CommitPass() != StoreStatus::kDone) return -1;
  return figures().lastPassEntries.load(std::memory_order_relaxed);
}

void CounterStore::RedirectSettingsFileForTests(const char* path) {
  // The path is cut to fit kPathCapacity bytes.
  std::snprintf(settingsPath_, sizeof settingsPath_, "%s", path);
}

}  // namespace vormel
