#include "console/actions.h"

#include <cstdint>

#include "abi/ascii.h"
#include "exchange/counter_csv.h"
#include "extension/extension_server.h"
#include "manager/creation_date.h"
#include "manager/exchange.h"
#include "manager/name_rules.h"
#include "platform/strings.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {

namespace {

ConsoleResult Failed(unsigned id, std::string_view insert = {}) {
  return {true, ConsoleText(id, insert)};
}

ConsoleResult Outcome(StoreStatus status, unsigned done, std::string_view name) {
  switch (status) {
    case StoreStatus::kDone:
      return {false, ConsoleText(done, name)};
    case StoreStatus::kExists:
      return Failed(IDS_CONSOLE_NAME_EXISTS, name);
    case StoreStatus::kFull:
      return Failed(IDS_CONSOLE_TABLE_FULL);
    case StoreStatus::kNotFound:
      return Failed(IDS_CONSOLE_NOT_FOUND, name);
    case StoreStatus::kWriteFailed:
      return Failed(IDS_CONSOLE_WRITE_FAILED);
    default:
      return Failed(IDS_CONSOLE_STORE_UNAVAILABLE);
  }
}

bool HoldsBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') return true;
    // The Shift-JIS ideographic space, which the name rules drop as they drop a blank.
    if (static_cast<unsigned char>(text[i]) == 0x81 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x40) {
      return true;
    }
  }
  return false;
}

// The string id of what is wrong with a new counter's name; 0 when nothing is.
unsigned NameProblem(std::string_view name) {
  if (name.empty()) return IDS_CONSOLE_NAME_EMPTY;
  if (HoldsBlank(name)) return IDS_CONSOLE_NAME_BLANK;
  if (name.size() > kCleanedCapacity) return IDS_CONSOLE_NAME_TOO_LONG;
  const std::string text(name);
  if (text.size() != std::char_traits<char>::length(text.c_str()) ||
      !IsAcceptableName(text.c_str()) || !PassesFirstByteTest(text.c_str())) {
    return IDS_CONSOLE_NAME_REFUSED;
  }
  return 0;
}

unsigned DescriptionProblem(std::string_view desc) {
  if (desc.size() > kCleanedCapacity) return IDS_CONSOLE_DESC_TOO_LONG;
  const std::string text(desc);
  // A comma would move the description's tail into the creation date when it is read back.
  if (text.size() != std::char_traits<char>::length(text.c_str()) ||
      !IsAcceptableDescription(text.c_str()) || desc.find(',') != std::string_view::npos ||
      CleanDescription(text.c_str()).text != text) {
    return IDS_CONSOLE_DESC_REFUSED;
  }
  return 0;
}

// A name that can only be an existing counter's: what the store may be asked about.
bool IsCounterName(std::string_view name) { return NameProblem(name) == 0; }

}  // namespace

std::string ConsoleText(unsigned id, std::string_view insert) {
  char text[512];
  LoadModuleString(moduleInstance, id, text, sizeof text);
  std::string out(text);
  const std::size_t slot = out.find("%s");
  if (slot != std::string::npos) out.replace(slot, 2, insert);
  return out;
}

ConsoleResult AddCounter(CounterStore& store, std::string_view name, std::string_view desc) {
  if (const unsigned problem = NameProblem(name)) return Failed(problem, name);
  if (const unsigned problem = DescriptionProblem(desc)) return Failed(problem);
  char date[kDateCapacity];
  today(date, sizeof date);
  const std::string text(name);
  const std::string stored = JoinStoredDescription(desc, date);
  return Outcome(store.Add(text.c_str(), stored.c_str()), IDS_CONSOLE_ADDED, name);
}

ConsoleResult ResetCounter(CounterStore& store, std::string_view name, std::string_view value) {
  std::int32_t number = 0;
  if (!ParseCsvValue(TrimBlanks(value), number)) {
    ConsoleResult refused = Failed(IDS_CONSOLE_BAD_VALUE);
    refused.field = "reset-value";
    // Enough of the text to see the mistake; the board keeps it, so a flood is cut short.
    refused.typed = std::string(value.substr(0, kTypedCapacity));
    return refused;
  }
  if (!IsCounterName(name)) return Failed(IDS_CONSOLE_NOT_FOUND, name);
  const std::string text(name);
  return Outcome(store.Reset(text.c_str(), std::to_string(number).c_str()), IDS_CONSOLE_RESET,
                 name);
}

ConsoleResult DeleteCounter(CounterStore& store, std::string_view name, bool confirmed) {
  if (!IsCounterName(name)) return Failed(IDS_CONSOLE_NOT_FOUND, name);
  if (!confirmed) return Failed(IDS_CONSOLE_CONFIRM_DELETE, name);
  const std::string text(name);
  return Outcome(store.Delete(text.c_str()), IDS_CONSOLE_DELETED, name);
}

ConsoleResult ImportFile(CounterStore& store, std::string_view csv) {
  if (TrimBlanks(csv).empty()) return Failed(IDS_CONSOLE_IMPORT_EMPTY);
  const ImportMessage imported = ImportCounters(store, csv);
  if (imported.stringId != 0) {
    return Failed(imported.stringId == IDS_ERROR_WRITE_FAILED ? IDS_CONSOLE_WRITE_FAILED
                                                              : IDS_CONSOLE_STORE_UNAVAILABLE);
  }
  // The import's own texts: "Imported ..." or "Error  Import line L: why".
  if (imported.text.starts_with("Error")) {
    std::string_view why = imported.text;
    why.remove_prefix(5);
    return {true, std::string(TrimBlanks(why)) + "."};
  }
  return {false, imported.text + "."};
}

}  // namespace vormel
