/*
 * Turns the store into CSV text and reads such text back in. Each export is one walk of the store
 * that appends a header and one record per row. An import first parses the file. It then checks
 * every record and refuses a repeated name (or a repeated name and day), and only after all of
 * them pass does it hand the whole batch to SetCounters or SetDays, so a bad record leaves the
 * store untouched. A file with the history header goes to ImportHistory. Each result is either a
 * string id or text: the text carries the line-numbered errors and the counts of success.
 */
#include "manager/exchange.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "exchange/counter_csv.h"
#include "exchange/day_date.h"
#include "extension/extension_server.h"
#include "manager/creation_date.h"
#include "manager/name_rules.h"
#include "platform/strings.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {
namespace {

std::string LineError(std::size_t line, const std::string& reason) {
  return "Error  Import line " + std::to_string(line) + ": " + reason;
}

// A std::string may hold NULs that the C-string checks below would stop at, so such a field is
// refused here before those checks see a shortened text.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// What a record may hold, by the add form's rules; empty when it is acceptable.
std::string RecordError(const CounterRecord& record, std::int32_t& value) {
  // The name must already be in cleaned form: a name that CleanName would change fails the
  // comparison instead of being imported under a different name.
  const CleanedText name = CleanName(record.name.c_str());
  if (record.name.empty() || HoldsNul(record.name) || name.text != record.name ||
      !IsAcceptableName(name.text) || !PassesFirstByteTest(name.text)) {
    return "invalid counter name";
  }
  // `value` is written only through ParseCsvValue, and the caller reads it only when the result is
  // empty.
  if (!ParseCsvValue(record.value, value)) return "the value is not a 32-bit integer";
  if (HoldsNul(record.description) || !IsAcceptableDescription(record.description.c_str()) ||
      CleanDescription(record.description.c_str()).text != record.description) {
    return "invalid description";
  }
  // The created field is what the page shows after the first comma, so it may hold commas.
  if (HoldsNul(record.created) || !IsAcceptableDescription(record.created.c_str()) ||
      record.description.size() + 1 + record.created.size() > kStoredDescriptionCapacity) {
    return "invalid creation date";
  }
  return {};
}

// A text of the module's table, `%d` or `%s` filled with `insert` where it has one.
template <typename... Insert>
std::string ModuleText(unsigned id, Insert... insert) {
  char format[256];
  // With no inserts the loaded text is returned as it stands, so a `%` in it is not expanded.
  LoadModuleString(moduleInstance, id, format, sizeof format);
  if constexpr (sizeof...(Insert) == 0) {
    return format;
  } else {
    char text[512];
    // The formatted text is cut at 511 bytes by snprintf.
    std::snprintf(text, sizeof text, format, insert...);
    return text;
  }
}

// A history file's records as the store's days; empty when they are all acceptable, else the
// line-numbered message.
std::string DayEntries(const CounterStore& store, const std::vector<DayRecord>& records,
                       std::vector<DayEntry>& entries) {
  const int kept = store.HistoryDays();
  const std::int32_t today = store.Today();
  // Keyed by name and day, so one day may appear for several counters but only once for each
  // counter.
  std::set<std::pair<std::string, std::int32_t>> seen;
  for (const DayRecord& record : records) {
    std::int32_t value = 0;
    // The counter must live now; one deleted before the store sets the days is skipped there.
    if (record.name.empty() || HoldsNul(record.name) || !PassesFirstByteTest(record.name.c_str()) ||
        !store.FindValue(record.name.c_str(), value)) {
      return LineError(record.line, ModuleText(IDS_IMPORT_NO_SUCH_COUNTER));
    }
    DayEntry entry{record.name, 0, 0};
    if (!ParseDate(record.date, entry.day)) {
      return LineError(record.line, ModuleText(IDS_IMPORT_BAD_DATE));
    }
    if (entry.day > today) return LineError(record.line, ModuleText(IDS_IMPORT_FUTURE_DAY));
    // The kept days end at today: with kept 7 and today 100, days 94 to 100 pass and day 93 (today
    // - kept) is refused.
    if (entry.day <= today - kept) {
      return LineError(record.line, ModuleText(IDS_IMPORT_DAY_NOT_KEPT, kept));
    }
    if (!ParseCsvHits(record.hits, entry.hits)) {
      return LineError(record.line, ModuleText(IDS_IMPORT_BAD_HITS));
    }
    // emplace returns false in `.second` when this name and day were already seen.
    if (!seen.emplace(record.name, entry.day).second) {
      return LineError(record.line,
                       ModuleText(IDS_IMPORT_DAY_TWICE, record.name.c_str(), record.date.c_str()));
    }
    entries.push_back(std::move(entry));
  }
  return {};
}

ImportMessage ImportHistory(CounterStore& store, std::string_view csv) {
  std::vector<DayRecord> records;
  CsvError error;
  if (!ParseHistoryCsv(csv, records, error)) return {0, LineError(error.line, error.reason)};
  // Checked after parsing, so a malformed file still reports its line even when no history is
  // kept.
  if (store.HistoryDays() == 0) return {IDS_ERROR_NO_HISTORY, {}};
  std::vector<DayEntry> entries;
  const std::string problem = DayEntries(store, records, entries);
  if (!problem.empty()) return {0, problem};
  // Distinct names only, for the "of C counters" count in the message.
  std::set<std::string> counters;
  for (const DayEntry& entry : entries) counters.insert(entry.name);
  switch (store.SetDays(entries)) {
    case StoreStatus::kDone:
      return {0, ModuleText(IDS_HISTORY_IMPORTED, static_cast<int>(entries.size()),
                            static_cast<int>(counters.size()))};
    case StoreStatus::kWriteFailed:
      return {IDS_ERROR_WRITE_FAILED, {}};
    // Every status other than done or write failure reads as the store being unavailable.
    default:
      return {IDS_ERROR_STORE_UNAVAILABLE, {}};
  }
}

// Updated counters are the rows that were not added: 5 rows with 2 added gives "Imported 5
// counters (2 added, 3 updated)".
std::string ImportedMessage(std::size_t rows, int added) {
  return "Imported " + std::to_string(rows) + " counters (" + std::to_string(added) + " added, " +
         std::to_string(static_cast<int>(rows) - added) + " updated)";
}

}  // namespace

std::string ExportCounters(const CounterStore& store) {
  std::string csv(kCounterCsvHeader);
  csv += "\r\n";
  store.ForEachCounter(
      [&](const char* name, std::int32_t value, const DescriptionSnapshot& descriptions) {
        // Names that fail the first-byte test are left out of the file, as the service page also
        // leaves them out.
        if (!PassesFirstByteTest(name)) return;
        // One byte more than the stored capacity, for the terminator.
        char stored[kStoredDescriptionCapacity + 1];
        // A counter without a stored description gets an empty default, which leaves both fields
        // empty.
        descriptions.Find(name, "", stored, sizeof stored);
        const DescriptionFields fields = SplitStoredDescription(stored);
        AppendCounterRecord(csv, name, std::to_string(value), std::string(fields.text),
                            std::string(fields.created));
      });
  return csv;
}

std::string ExportHistory(const CounterStore& store) {
  std::string csv(kHistoryCsvHeader);
  csv += "\r\n";
  const int kept = store.HistoryDays();
  // With no days kept there are no rows, so the file is the header alone.
  if (kept == 0) return csv;
  const std::int32_t today = store.Today();
  store.ForEachCounterDays(kept, [&](const char* name, std::int32_t, const DescriptionSnapshot&,
                                     const std::uint32_t* days) {
    if (!PassesFirstByteTest(name) || days == nullptr) return;
    for (int k = 0; k < kept; ++k) {
      // Days without hits are not written.
      if (days[k] == 0) continue;
      char date[kDateTextSize];
      // Slot k is the day today - (kept - 1 - k): with kept 7, slot 6 is today and slot 0 is six
      // days back, which makes the records oldest first.
      FormatDate(today - (kept - 1 - k), date);
      AppendDayRecord(csv, name, date, std::to_string(days[k]));
    }
  });
  return csv;
}

std::string ExportFileName(bool history) {
  char date[kDateCapacity];
  today(date, sizeof date);
  std::string name = history ? "vormel-history-" : "vormel-";
  for (const char* p = date; *p != '\0'; ++p) {
    // Removing the slashes turns YYYY/MM/DD into YYYYMMDD.
    if (*p != '/') name += *p;
  }
  return name + ".csv";
}

ImportMessage ImportCounters(CounterStore& store, std::string_view csv) {
  if (IsHistoryCsv(csv)) return ImportHistory(store, csv);
  std::vector<CounterRecord> records;
  CsvError error;
  if (!ParseCounterCsv(csv, records, error)) return {0, LineError(error.line, error.reason)};

  char date[kDateCapacity];
  // One date is taken for the whole import, so every record without a creation date gets the same
  // stamp.
  today(date, sizeof date);
  std::vector<ImportEntry> entries;
  std::set<std::string> seen;
  for (const CounterRecord& record : records) {
    std::int32_t value = 0;
    const std::string problem = RecordError(record, value);
    if (!problem.empty()) return {0, LineError(record.line, problem)};
    // insert's `.second` is false for a name already seen in this file.
    if (!seen.insert(record.name).second) {
      return {0, LineError(record.line, record.name + " appears twice")};
    }
    entries.push_back({record.name, value,
                       JoinStoredDescription(record.description,
                                             record.created.empty() ? date : record.created)});
  }
  SetOutcome outcome;
  switch (store.SetCounters(entries, outcome)) {
    case StoreStatus::kDone:
      return {0, ImportedMessage(entries.size(), outcome.added)};
    case StoreStatus::kFull: {
      const std::size_t refused = static_cast<std::size_t>(outcome.refused);
      const std::size_t line = refused < records.size() ? records[refused].line : 0;
      return {0, LineError(line, "the counter table is full")};
    }
    case StoreStatus::kWriteFailed:
      return {IDS_ERROR_WRITE_FAILED, {}};
    default:
      return {IDS_ERROR_STORE_UNAVAILABLE, {}};
  }
}

}  // namespace vormel
