// Carrying counters out of and into the store: the export file (every live counter as CSV) and
// its import, all or nothing. The caller has checked the password. Import holds the table's
// lock alone around its one settings-file write and its table changes, as the maintenance
// commands do; export walks the table under its shared hold.
#pragma once

#include <string>

#include "store/counter_store.h"

namespace vormel {

// The export file: the header name,value,description,created and one record per live counter
// in table order.
std::string ExportCounters(const CounterStore& store);

// "vormel-YYYYMMDD.csv" for today's local date.
std::string ExportFileName();

// Reads an export file into the store: a missing counter is added with its value, description
// and creation date (today's when none is given), an existing one gets its value as reset
// does. Any bad record changes nothing. Returns the page's message: "Imported N counters (A
// added, U updated)" or "Error  Import line L: why".
std::string ImportCounters(CounterStore& store, const char* csv);

}  // namespace vormel
