// Carrying counters out of and into the store: the export file (every live counter as CSV) and
// its import, all or nothing. The caller has checked the password. The records' rules are here;
// the store sets every counter in one step of its backend. Export is one walk of the store.
#pragma once

#include <string>
#include <string_view>

#include "store/counter_store.h"

namespace vormel {

// The export file: the header name,value,description,created and one record per live counter
// in table order.
std::string ExportCounters(const CounterStore& store);

// The history file: the header name,date,hits and one record per live counter and kept day
// with hits (today's counted so far included), in table order, each counter's days oldest
// first. Only the header when no history is kept.
std::string ExportHistory(const CounterStore& store);

// "vormel-YYYYMMDD.csv" for today's local date; "vormel-history-YYYYMMDD.csv" for the history.
std::string ExportFileName(bool history = false);

// The page's message after an import: a string of the module's table when `stringId` is not 0,
// else `text`.
struct ImportMessage {
  unsigned stringId = 0;
  std::string text;
};

// Reads an export file into the store: a missing counter is added with its value, description
// and creation date (today's when none is given), an existing one gets its value as reset
// does. Any bad record changes nothing. The message is "Imported N counters (A added, U
// updated)", "Error  Import line L: why", or the shared store's being unavailable. csv is the
// whole file: a NUL in it is refused with its line. A history file (its header) sets the days
// it lists instead, all or nothing: each names a live counter and a day within the history
// kept, not after today, once; the message is "Imported N days of C counters".
ImportMessage ImportCounters(CounterStore& store, std::string_view csv);

}  // namespace vormel
