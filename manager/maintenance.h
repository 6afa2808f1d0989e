// The maintenance commands add, reset and delete on the store's table and settings file. The
// caller has checked the password. Each change holds the table's lock alone around both its
// table change and its file writes, so a commit pass never interleaves.
#pragma once

#include "store/counter_store.h"

namespace vormel {

// Applies one command of type "add", "reset" or "del". Returns the string (resources/
// strings.inc) of the one-line result the page shows: this layer's way to report an outcome.
unsigned ApplyMaintenanceCommand(CounterStore& store, const char* type, const char* name,
                                 const char* desc);

}  // namespace vormel
