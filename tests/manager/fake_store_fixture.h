// The manager's fixture over the in-memory backend: a server object whose store keeps its
// counters in a MemoryBackend, so that a test sees what the manager handed the store rather
// than what the settings file made of it. The settings file still gives section `global` and
// the counters the table starts with. One server object at a time, as in ManagerTest.
#pragma once

#include <map>
#include <string>

#include "tests/manager/manager_fixture.h"
#include "tests/support/memory_backend.h"

namespace vormel::testing {

class FakeManagerTest : public ManagerTest {
 protected:
  // Writes vormel.ini with `ini` and builds the server over a fake holding its `counter`
  // section's counters with the `desc` section's descriptions.
  void Start(const std::string& ini);
  // Ends the server (its final pass reaches the fake) and builds it again from what the fake
  // held, as a settings file written from it: a fresh store starts from what the backend kept.
  void Reload();

  // What the fake holds, in table order, listed as "key=value;" like the settings file's
  // section: "counter" the live counters with the text of their last reset as typed, else
  // their value; "desc" their stored descriptions.
  std::string Section(const char* section) const;

  MemoryBackend* fake_ = nullptr;  // owned by server_'s store

 private:
  void Build(std::map<std::string, std::string> descriptions);

  std::string global_;  // the `global` section of the test's text, kept for Reload
};

}  // namespace vormel::testing
