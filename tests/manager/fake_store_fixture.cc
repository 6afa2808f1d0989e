/*
 * Replaces the file-backed server that ManagerTest starts with one whose store writes through a
 * MemoryBackend. It can rebuild that server from what the backend kept. Start takes the global
 * text and the desc section's descriptions from the file the parent wrote. Build then constructs
 * the server with a factory that hands the backend those descriptions and records a non-owning
 * pointer in fake_. Reload ends the store so its final pass reaches the fake, writes a settings
 * file from the fake's counters and descriptions, and builds again.
 */
#include "tests/manager/fake_store_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/profile.h"

namespace vormel::testing {

void FakeManagerTest::Start(const std::string& ini) {
  // The file-backed server that ManagerTest builds gives way to one over the fake.
  ManagerTest::Start(ini);
  const std::string text = FileText();  // with the commit interval Start may have set
  // global_ keeps everything before whichever section comes first; with neither present, min gives
  // npos and substr keeps the whole text.
  global_ = text.substr(0, std::min(text.find("[counter]"), text.find("[desc]")));
  char keys[16384];
  const char* path = server_->store().settingsPath();
  // A null key fills keys with the section's key names, and the loop walks these as NUL-terminated
  // names ended by an empty one.
  GetProfileString("desc", nullptr, "", keys, sizeof keys, path);
  std::map<std::string, std::string> descriptions;
  for (const char* key = keys; *key != '\0'; key += std::strlen(key) + 1) {
    char value[512];
    GetProfileString("desc", key, "", value, sizeof value, path);
    descriptions[key] = value;
  }
  // The old server goes before Build, keeping to one server object at a time.
  server_.reset();
  Build(std::move(descriptions));
}

void FakeManagerTest::Reload() {
  server_->store().Shutdown();
  std::string counters = "[counter]\r\n";
  std::string descs = "[desc]\r\n";
  std::map<std::string, std::string> descriptions;
  server_->store().table().ForEach([&](int, const char* name) {
    const std::optional<std::int64_t> value = fake_->Stored(name);
    // Names the fake no longer stores, such as deleted ones, are left out of the rewritten file,
    // so their slots vanish after the rebuild.
    if (!value) return;
    counters += std::string(name) + "=" + std::to_string(*value) + "\r\n";
    if (const std::optional<std::string> description = fake_->Description(name)) {
      descs += std::string(name) + "=" + *description + "\r\n";
      descriptions[name] = *description;
    }
  });
  server_.reset();
  std::ofstream(home_ / "vormel.ini", std::ios::binary | std::ios::trunc)
      << global_ << counters << descs;
  Build(std::move(descriptions));
}

std::string FakeManagerTest::Section(const char* section) const {
  const bool values = std::strcmp(section, "counter") == 0;
  std::string out;
  server_->store().table().ForEach([&](int, const char* name) {
    std::optional<std::string> held;
    if (!values) {
      held = fake_->Description(name);
    } else if (!(held = fake_->ResetText(name))) {
      if (const std::optional<std::int64_t> value = fake_->Stored(name)) {
        held = std::to_string(*value);
      }
    }
    if (held) out += std::string(name) + "=" + *held + ";";
  });
  return out;
}

void FakeManagerTest::Build(std::map<std::string, std::string> descriptions) {
  // The store owns the backend the factory returns; fake_ only points at it and lasts as long as
  // server_.
  server_ = std::make_unique<CounterExtension>([&](CounterTable& table) {
    auto backend = std::make_unique<MemoryBackend>(table, std::move(descriptions));
    fake_ = backend.get();
    return backend;
  });
}

}  // namespace vormel::testing
