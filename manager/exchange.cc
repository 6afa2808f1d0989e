#include "manager/exchange.h"

#include <cstring>
#include <set>
#include <vector>

#include "exchange/counter_csv.h"
#include "manager/creation_date.h"
#include "manager/name_rules.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {
namespace {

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
  // The created field is what the page shows after the first comma, so it may hold commas.
  if (HoldsNul(record.created) || !IsAcceptableDescription(record.created.c_str()) ||
      record.description.size() + 1 + record.created.size() > kStoredDescriptionCapacity) {
    return "invalid creation date";
  }
  return {};
}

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
        if (!PassesFirstByteTest(name)) return;
        char stored[kStoredDescriptionCapacity + 1];
        descriptions.Find(name, "", stored, sizeof stored);
        const DescriptionFields fields = SplitStoredDescription(stored);
        AppendCounterRecord(csv, name, std::to_string(value), std::string(fields.text),
                            std::string(fields.created));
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

  char date[kDateCapacity];
  today(date, sizeof date);
  std::vector<ImportEntry> entries;
  std::set<std::string> seen;
  for (const CounterRecord& record : records) {
    std::int32_t value = 0;
    const std::string problem = RecordError(record, value);
    if (!problem.empty()) return {0, LineError(record.line, problem)};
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
