// One contract for every counter backend: a table of cases (add, reset, delete, import, pass,
// final pass, an unreachable backend, and the days each of them leaves) that each backend's test
// runs through a harness of its own. The harness owns the table and the backend and reads what the
// backend holds behind its back (the settings file, the shared store's keys, the fake's map).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/counter_backend.h"

namespace vormel::testing {

class ContractHarness {
 public:
  virtual ~ContractHarness() = default;
  virtual CounterTable& table() = 0;
  virtual CounterBackend& backend() = 0;
  // The value the backend holds for `name`; none when it holds no such counter.
  virtual std::optional<std::int64_t> Stored(const std::string& name) = 0;
  // Makes the backend unreachable, and reachable again.
  virtual void Break() = 0;
  virtual void Heal() = 0;
  // What an operation answers while the backend is unreachable.
  virtual StoreStatus BrokenStatus() const = 0;
  // Gives the backend hits per day, as the store does before the first pass; `history` outlives
  // the harness. A backend that keeps its days in a place of its own opens it here.
  virtual void AttachHistory(DayHistory& history, const DayZone& zone, WallClock clock) {
    backend().AttachHistory(&history, zone, clock);
  }
};

// Builds a harness whose backend holds `initial` (values and stored descriptions) and whose
// table has them, in step: nothing left for a pass to send.
using HarnessMaker =
    std::function<std::unique_ptr<ContractHarness>(const std::vector<ImportEntry>& initial)>;

std::size_t ContractCaseCount();
std::string ContractCaseName(std::size_t index);
void RunContractCase(std::size_t index, const HarnessMaker& make);

}  // namespace vormel::testing
