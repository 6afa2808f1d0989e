// The plain types every store backend speaks, the settings file and a shared store alike.
#pragma once

#include <cstdint>
#include <string>

namespace vormel {

// The outcome of a change or a pass: the store layer's one result type beside false and -1.
enum class StoreStatus {
  kDone,         // carried out (a pass: acknowledged, or written)
  kUnavailable,  // a shared store: not reachable, timed out, or not confirmed by enough replicas
  kWriteFailed,  // the settings file could not be replaced; the old file and table stand
  kExists,       // add: the name is taken
  kFull,         // add or set: the table (or the install) holds its most counters
  kNotFound,     // reset or delete: no such counter
  kAlreadyDone,  // a shared store's first import: the install has been set up already
};

// A counter as an import or a first setup brings it.
struct ImportEntry {
  std::string name;
  std::int64_t value = 0;
  std::string description;  // stored form, "text,date" (store/stored_description.h); may be empty
};

// One counter's hits on one day, as a history import brings it.
struct DayEntry {
  std::string name;
  std::int32_t day = 0;  // days since 1970-01-01 (exchange/day_date.h)
  std::uint32_t hits = 0;
};

}  // namespace vormel
