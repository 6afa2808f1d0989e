#include "manager/exchange.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "exchange/counter_csv.h"
#include "manager/creation_date.h"
#include "manager/name_rules.h"
#include "platform/profile.h"
#include "resources/string_ids.h"

namespace vormel {
namespace {

// The page reads a stored description with a 256-byte buffer: text, comma and date must fit.
constexpr std::size_t kStoredDescriptionCapacity = 255;

// A stored description "text,date" as its two fields. The date never holds a comma, the text
// may, so the split is at the last one.
void SplitStoredDescription(const char* stored, std::string& description, std::string& created) {
  const char* comma = std::strrchr(stored, ',');
  if (comma == nullptr) {
    description = stored;
    created.clear();
  } else {
    description.assign(stored, static_cast<std::size_t>(comma - stored));
    created = comma + 1;
  }
}

std::string LineError(std::size_t line, const std::string& reason) {
  return "Error  Import line " + std::to_string(line) + ": " + reason;
}

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// What a record may hold, by the add form's rules; empty when it is acceptable.
std::string RecordError(const CounterRecord& record, std::int32_t& value) {
  const CleanedText name = CleanName(record.name.c_str());
  if (record.name.empty() || HoldsNul(record.name) || name.text != record.name ||
      !IsAcceptableName(name.text) || !PassesFirstByteTest(name.text)) {
    return "invalid counter name";
  }
  if (!ParseCsvValue(record.value, value)) return "the value is not a 32-bit integer";
  if (HoldsNul(record.description) || !IsAcceptableDescription(record.description.c_str()) ||
      CleanDescription(record.description.c_str()).text != record.description) {
    return "invalid description";
  }
  if (HoldsNul(record.created) || !IsAcceptableDescription(record.created.c_str()) ||
      record.created.find(',') != std::string::npos ||
      record.description.size() + 1 + record.created.size() > kStoredDescriptionCapacity) {
    return "invalid creation date";
  }
  return {};
}

struct ImportRow {
  const CounterRecord* record;
  std::int32_t value;
  int index;  // in the table, or -1 when the row adds a counter
};

std::string StoredDescription(const CounterRecord& record, const char* today) {
  return record.description + "," + (record.created.empty() ? today : record.created);
}

std::string ImportedMessage(std::size_t rows, int added) {
  return "Imported " + std::to_string(rows) + " counters (" + std::to_string(added) + " added, " +
         std::to_string(static_cast<int>(rows) - added) + " updated)";
}

// The import into a shared store: the store decides what is added and whether it fits.
ImportMessage ImportShared(SharedCommit& shared, const std::vector<ImportRow>& rows) {
  char date[kDateCapacity];
  today(date, sizeof date);
  std::vector<ImportEntry> entries;
  entries.reserve(rows.size());
  for (const ImportRow& row : rows) {
    entries.push_back({row.record->name, row.value, StoredDescription(*row.record, date)});
  }
  SharedSet outcome;
  switch (shared.SetCounters(entries, outcome)) {
    case SharedStatus::kDone:
      break;
    case SharedStatus::kFull: {
      const std::size_t refused = static_cast<std::size_t>(outcome.refused);
      const std::size_t line = refused < rows.size() ? rows[refused].record->line : 0;
      return {0, LineError(line, "the counter table is full")};
    }
    default:
      return {IDS_ERROR_STORE_UNAVAILABLE, {}};
  }
  int added = 0;
  for (bool a : outcome.added) added += a ? 1 : 0;
  return {0, ImportedMessage(rows.size(), added)};
}

}  // namespace

std::string ExportCounters(const CounterStore& store) {
  const CounterTable& table = store.table;
  std::string csv(kCounterCsvHeader);
  csv += "\r\n";
  std::shared_lock<SharedMutex> guard(table.lock);
  // With a shared store the descriptions come from there.
  std::optional<ProfileSnapshot> settings;
  if (store.shared() == nullptr) settings.emplace(store.settingsPath);
  std::string description;
  std::string created;
  table.ForEach([&](int index, const char* name) {
    if (!PassesFirstByteTest(name)) return;
    char stored[256];
    if (settings) {
      settings->GetString("desc", name, "", stored, sizeof stored);
    } else if (!store.shared()->Description(name, stored, sizeof stored)) {
      stored[0] = '\0';
    }
    SplitStoredDescription(stored, description, created);
    AppendCounterRecord(csv, name, std::to_string(table.Value(index)), description, created);
  });
  return csv;
}

std::string ExportFileName() {
  char date[kDateCapacity];
  today(date, sizeof date);
  std::string name = "vormel-";
  for (const char* p = date; *p != '\0'; ++p) {
    if (*p != '/') name += *p;
  }
  return name + ".csv";
}

ImportMessage ImportCounters(CounterStore& store, std::string_view csv) {
  std::vector<CounterRecord> records;
  CsvError error;
  if (!ParseCounterCsv(csv, records, error)) return {0, LineError(error.line, error.reason)};

  std::vector<ImportRow> rows;
  std::set<std::string> seen;
  for (const CounterRecord& record : records) {
    std::int32_t value = 0;
    const std::string problem = RecordError(record, value);
    if (!problem.empty()) return {0, LineError(record.line, problem)};
    if (!seen.insert(record.name).second) {
      return {0, LineError(record.line, record.name + " appears twice")};
    }
    rows.push_back({&record, value, -1});
  }
  if (store.shared() != nullptr) return ImportShared(*store.shared(), rows);

  CounterTable& table = store.table;
  std::unique_lock<SharedMutex> guard(table.lock);
  // Room for every new name, counted before anything is written.
  int added = 0;
  int count = table.count;
  int namesUsed = table.NamesUsed();
  for (ImportRow& row : rows) {
    row.index = table.FindCounter(row.record->name.c_str());
    if (row.index >= 0) continue;
    const int bytes = static_cast<int>(row.record->name.size()) + 1;
    if (count == kMaxCounters || namesUsed + bytes > kNamesCapacity) {
      return {0, LineError(row.record->line, "the counter table is full")};
    }
    ++count;
    namesUsed += bytes;
    ++added;
  }

  char date[kDateCapacity];
  today(date, sizeof date);
  std::vector<std::string> texts;  // values and stored descriptions, alive for the write
  texts.reserve(2 * rows.size());
  std::vector<SectionChange> changes;
  for (const ImportRow& row : rows) {
    const char* name = row.record->name.c_str();
    texts.push_back(std::to_string(row.value));
    changes.push_back({"counter", name, texts.back().c_str()});
    if (row.index < 0) {
      texts.push_back(StoredDescription(*row.record, date));
      changes.push_back({"desc", name, texts.back().c_str()});
    }
  }
  // The file first, in one replacement: the table changes only once the file holds them all.
  if (!WriteProfileSections(changes, store.settingsPath)) {
    return {0, "Error  Could not write settings file"};
  }
  for (const ImportRow& row : rows) {
    if (row.index >= 0) {
      // As reset does: the value changes, the committed value stays.
      table.SetValue(row.index, row.value);
    } else {
      table.Append(row.record->name.c_str());
      // The file already holds this value: nothing for the commit pass to write.
      table.SetValue(table.count - 1, row.value);
      table.SetCommittedValue(table.count - 1, row.value);
    }
  }
  return {0, ImportedMessage(rows.size(), added)};
}

}  // namespace vormel
