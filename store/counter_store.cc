#include "store/counter_store.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/profile.h"
#include "platform/settings_dir.h"
#include "store/decimal.h"

namespace vormel {

std::int32_t CommitIntervalFromText(const char* text) {
  std::int64_t ms = ParseDecimal64(text) * 1000;
  if (ms < 1000) return 1000;
  if (ms > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(ms);
}

CounterStore::CounterStore(SharedStoreFactory sharedStores) : stopEvent_(true, false) {
  static constexpr char kFileName[] = "vormel.ini";
  std::size_t length = GetSettingsDirectory(settingsPath, sizeof settingsPath);
  if (length == 0 || length + 1 + sizeof kFileName > sizeof settingsPath) {
    LogError("settings directory unusable or too long; using ./%s", kFileName);
    length = 0;
    settingsPath[0] = '\0';
  } else {
    settingsPath[length++] = kPathSeparator;
  }
  std::memcpy(settingsPath + length, kFileName, sizeof kFileName);

  // All settings from one version of the file, so a write racing the start cannot pair a
  // counter list of one version with values of another.
  const ProfileSnapshot settings(settingsPath);
  // One byte more than is kept: a password that does not fit is refused, never cut.
  char pass[sizeof password + 1];
  settings.GetString("global", "pass", kDefaultPassword, pass, sizeof pass);
  passwordTooLong_ = std::strlen(pass) >= sizeof password;
  if (passwordTooLong_) {
    LogError(
        "the service password in %s has more than %d characters; no password opens the "
        "manager until it is shortened",
        settingsPath, static_cast<int>(kMaxPasswordLength));
  } else {
    std::memcpy(password, pass, sizeof password);
  }
  settings.GetString("global", "bin", "cgi-bin", bin, sizeof bin);
  settings.GetString("global", "head", "", head, sizeof head);
  settings.GetString("global", "foot", "", foot, sizeof foot);
  char commit[256];
  settings.GetString("global", "commit", "", commit, sizeof commit);
  commitIntervalMs = CommitIntervalFromText(commit);
  char metricsSetting[8];
  settings.GetString("global", "metrics", "", metricsSetting, sizeof metricsSetting);
  metrics = std::strcmp(metricsSetting, "1") == 0 || std::strcmp(metricsSetting, "yes") == 0;

  char store[256];
  settings.GetString("global", "store", "", store, sizeof store);

  LoadCounters(settings);
  if (store[0] != '\0' && std::strcmp(store, "ini") != 0) {
    OpenSharedStore(settings, store, sharedStores);
  }

  commitParams_.table = &table;
  commitParams_.shared = shared_.get();
  commitParams_.intervalMs.store(commitIntervalMs);
  commitParams_.settingsPath = settingsPath;
  commitParams_.stopEvent = stopEvent_.valid() ? &stopEvent_ : nullptr;
  if (!commitThread_.Start(&CommitThread, &commitParams_)) {
    commitParams_.intervalMs.store(0);
    LogError("commit thread did not start; counter values are written only at unload");
  }
}

CounterStore::~CounterStore() { Shutdown(); }

// The final pass, then the event. Also run by the server object when the process exits with
// the module loaded, in place of static destruction.
void CounterStore::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  FinishCommits(commitParams_, commitThread_);
  commitParams_.stopEvent = nullptr;
  stopEvent_.Close();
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
    settings.GetString("global", "install", "", install, sizeof install);
    settings.GetString("global", "replicas", "", replicas, sizeof replicas);
    sharedStore_ = sharedStores(store, install, replicas, commitIntervalMs, error);
  }
  if (!sharedStore_) {
    std::snprintf(storeProblem_, sizeof storeProblem_, "%s", error.c_str());
    LogError("%s; counting in %s instead", storeProblem_, settingsPath);
    return;
  }
  // What this host would bring to an install that was never set up.
  std::vector<ImportEntry> imports;
  table.ForEach([&](int i, const char* name) {
    char description[256];
    settings.GetString("desc", name, "", description, sizeof description);
    imports.push_back(ImportEntry{name, table.Value(i), description});
  });
  shared_ = std::make_unique<SharedCommit>(table, *sharedStore_, std::move(imports));
  // The first pass before the first request: the images start from the shared counts.
  shared_->Pass();
}

bool CounterStore::Health(char* line, std::size_t size) const {
  if (storeProblem_[0] != '\0') {
    std::snprintf(line, size, "unhealthy: %s\n", storeProblem_);
    return false;
  }
  if (shared_ == nullptr) {
    std::snprintf(line, size, "ok\n");
    return true;
  }
  const long long last = shared_->LastPassMs();
  const long long age = SharedCommit::NowMs() - last;
  if (last < 0) {
    std::snprintf(line, size, "unhealthy: no pass has reached the shared store yet\n");
    return false;
  }
  if (age > 3LL * commitIntervalMs) {
    std::snprintf(line, size, "unhealthy: last pass reached the shared store %lld ms ago\n", age);
    return false;
  }
  std::snprintf(line, size, "ok: last pass reached the shared store %lld ms ago\n", age);
  return true;
}

void CounterStore::LoadCounters(const ProfileSnapshot& settings) {
  if (!table.Load(settings)) {
    LogError(
        "%s holds more counters than the table takes (%d entries, %d name bytes); the "
        "rest are not loaded",
        settingsPath, kMaxCounters, kNamesCapacity);
  }
}

bool CounterStore::PasswordMatches(const char* pass) const {
  if (passwordTooLong_) return false;
  // Time independent of where the texts differ; only the lengths may show.
  const std::size_t a = std::strlen(pass);
  const std::size_t b = std::strlen(password);
  unsigned char difference = a == b ? 0 : 1;
  const std::size_t n = a > b ? a : b;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a ? static_cast<unsigned char>(pass[i]) : 0;
    unsigned char y = i < b ? static_cast<unsigned char>(password[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

}  // namespace vormel
