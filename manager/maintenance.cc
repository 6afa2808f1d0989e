// The file is written first: a change reaches the table only once the file holds it.
#include "manager/maintenance.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "manager/creation_date.h"
#include "manager/name_rules.h"
#include "platform/log.h"
#include "platform/profile.h"
#include "resources/string_ids.h"
#include "store/decimal.h"

namespace vormel {

namespace {

// The same change through the shared store, which alone decides whether it can be made.
unsigned SharedChangeMessage(SharedCommit& shared, bool add, bool del, const char* name,
                             const char* desc) {
  SharedStatus status;
  if (add) {
    char date[kDateCapacity];
    today(date, sizeof date);
    char stored[kCleanedCapacity + 1 + kDateCapacity];
    std::snprintf(stored, sizeof stored, "%s,%s", desc, date);
    status = shared.Add(name, stored);
  } else if (del) {
    status = shared.Delete(name);
  } else {
    status = shared.Reset(name, ParseDecimal(desc));
  }
  switch (status) {
    case SharedStatus::kDone:
      return add ? IDS_COUNTER_ADDED : del ? IDS_COUNTER_DELETED : IDS_COUNTER_RESET;
    case SharedStatus::kExists:
      return IDS_ERROR_NAME_EXISTS;
    case SharedStatus::kFull:
      return IDS_ERROR_TABLE_FULL;
    case SharedStatus::kNotFound:
      return IDS_ERROR_NAME_NOT_FOUND;
    default:
      return IDS_ERROR_STORE_UNAVAILABLE;
  }
}

}  // namespace

unsigned ApplyMaintenanceCommand(CounterStore& store, const char* type, const char* name,
                                 const char* desc) {
  CounterTable& table = store.table;
  const char* settingsPath = store.settingsPath;
  const bool add = std::strcmp(type, "add") == 0;
  const bool reset = std::strcmp(type, "reset") == 0;
  const bool del = std::strcmp(type, "del") == 0;
  if (!add && !reset && !del) {
    return IDS_ERROR_COMMAND_TYPE;
  }

  const CleanedText cleanName = CleanName(name);
  const CleanedText cleanDesc = CleanDescription(desc);
  if (cleanName.length == 0 || (cleanDesc.length == 0 && !del)) {
    return IDS_ERROR_NAME_OR_DESCRIPTION;
  }
  if (!IsAcceptableName(cleanName.text)) {
    return IDS_ERROR_INVALID_NAME;
  }
  if (!del && !IsAcceptableDescription(cleanDesc.text)) {
    return IDS_ERROR_INVALID_DESCRIPTION;
  }

  if (store.shared() != nullptr) {
    return SharedChangeMessage(*store.shared(), add, del, cleanName.text, cleanDesc.text);
  }

  unsigned message;
  {
    std::unique_lock<SharedMutex> guard(table.lock);
    const int index = table.FindCounter(cleanName.text);
    if (add) {
      if (index >= 0) {
        message = IDS_ERROR_NAME_EXISTS;
      } else if (!table.HasRoomFor(static_cast<int>(cleanName.length))) {
        message = IDS_ERROR_TABLE_FULL;
      } else {
        char date[kDateCapacity];
        today(date, sizeof date);
        char stored[kCleanedCapacity + 1 + kDateCapacity];
        std::snprintf(stored, sizeof stored, "%s,%s", cleanDesc.text, date);
        // The description first: a stray desc key is harmless, a counter key is an entry.
        if (!WriteProfileString("desc", cleanName.text, stored, settingsPath)) {
          message = IDS_ERROR_WRITE_FAILED;
        } else if (!WriteProfileString("counter", cleanName.text, "0", settingsPath)) {
          WriteProfileString("desc", cleanName.text, nullptr, settingsPath);
          message = IDS_ERROR_WRITE_FAILED;
        } else {
          table.Append(cleanName.text);
          message = IDS_COUNTER_ADDED;
        }
      }
    } else if (index < 0) {
      message = IDS_ERROR_NAME_NOT_FOUND;
    } else if (del) {
      // Once the counter key is gone the entry is gone at the next load: that is the change.
      if (!WriteProfileString("counter", cleanName.text, nullptr, settingsPath)) {
        message = IDS_ERROR_WRITE_FAILED;
      } else {
        table.MarkDeleted(index);
        if (!WriteProfileString("desc", cleanName.text, nullptr, settingsPath)) {
          LogError("%s: the description of deleted counter %s could not be removed", settingsPath,
                   cleanName.text);
        }
        message = IDS_COUNTER_DELETED;
      }
    } else {
      if (!WriteProfileString("counter", cleanName.text, cleanDesc.text, settingsPath)) {
        message = IDS_ERROR_WRITE_FAILED;
      } else {
        table.SetValue(index, ParseDecimal(cleanDesc.text));
        message = IDS_COUNTER_RESET;
      }
    }
  }
  return message;
}

}  // namespace vormel
