// The manager's half of add, reset and delete: the form's rules and the page's messages. The
// store carries the change out, in its backend first.
#include "manager/maintenance.h"

#include <cstring>
#include <string>

#include "manager/creation_date.h"
#include "manager/name_rules.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {

namespace {

// Turns a store status into the page's string id: done gives the command's own success string, and
// any status not listed gives the unavailable message.
unsigned MessageFor(StoreStatus status, unsigned done) {
  switch (status) {
    case StoreStatus::kDone:
      return done;
    case StoreStatus::kExists:
      return IDS_ERROR_NAME_EXISTS;
    case StoreStatus::kFull:
      return IDS_ERROR_TABLE_FULL;
    case StoreStatus::kNotFound:
      return IDS_ERROR_NAME_NOT_FOUND;
    case StoreStatus::kWriteFailed:
      return IDS_ERROR_WRITE_FAILED;
    default:
      return IDS_ERROR_STORE_UNAVAILABLE;
  }
}

}  // namespace

unsigned ApplyMaintenanceCommand(CounterStore& store, const char* type, const char* name,
                                 const char* desc) {
  // The match is exact and case-sensitive, so "Add" is refused as an unknown type.
  const bool add = std::strcmp(type, "add") == 0;
  const bool reset = std::strcmp(type, "reset") == 0;
  const bool del = std::strcmp(type, "del") == 0;
  if (!add && !reset && !del) {
    return IDS_ERROR_COMMAND_TYPE;
  }

  const CleanedText cleanName = CleanName(name);
  const CleanedText cleanDesc = CleanDescription(desc);
  // Delete needs only a name, while add and reset also need a description that is non-empty after
  // cleaning.
  if (cleanName.length == 0 || (cleanDesc.length == 0 && !del)) {
    return IDS_ERROR_NAME_OR_DESCRIPTION;
  }
  // The rule checks run on the cleaned texts, which are also what the store receives.
  if (!IsAcceptableName(cleanName.text)) {
    return IDS_ERROR_INVALID_NAME;
  }
  if (!del && !IsAcceptableDescription(cleanDesc.text)) {
    return IDS_ERROR_INVALID_DESCRIPTION;
  }

  if (add) {
    char date[kDateCapacity];
    // Only add stamps the creation date into the stored description; reset passes the cleaned
    // description alone.
    today(date, sizeof date);
    const std::string stored = JoinStoredDescription(cleanDesc.text, date);
    return MessageFor(store.Add(cleanName.text, stored.c_str()), IDS_COUNTER_ADDED);
  }
  if (del) return MessageFor(store.Delete(cleanName.text), IDS_COUNTER_DELETED);
  // The only remaining type is reset.
  return MessageFor(store.Reset(cleanName.text, cleanDesc.text), IDS_COUNTER_RESET);
}

}  // namespace vormel
