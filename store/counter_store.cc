#include "store/counter_store.h"

#include <cstring>
#include <limits>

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

CounterStore::CounterStore() : stopEvent_(true, false) {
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
  settings.GetString("global", "pass", kDefaultPassword, password, sizeof password);
  settings.GetString("global", "bin", "cgi-bin", bin, sizeof bin);
  settings.GetString("global", "head", "", head, sizeof head);
  settings.GetString("global", "foot", "", foot, sizeof foot);
  char commit[256];
  settings.GetString("global", "commit", "", commit, sizeof commit);
  commitIntervalMs = CommitIntervalFromText(commit);
  char metricsSetting[8];
  settings.GetString("global", "metrics", "", metricsSetting, sizeof metricsSetting);
  metrics = std::strcmp(metricsSetting, "1") == 0 || std::strcmp(metricsSetting, "yes") == 0;

  LoadCounters(settings);

  commitParams_.table = &table;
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

void CounterStore::LoadCounters(const ProfileSnapshot& settings) {
  if (!table.Load(settings)) {
    LogError(
        "%s holds more counters than the table takes (%d entries, %d name bytes); the "
        "rest are not loaded",
        settingsPath, kMaxCounters, kNamesCapacity);
  }
}

bool CounterStore::PasswordMatches(const char* pass) const {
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
