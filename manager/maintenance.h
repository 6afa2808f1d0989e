// The maintenance commands add, reset and delete: the form's rules here, the change through the
// store's backend (the settings file or a shared store). The caller has checked the password.
#pragma once

#include "store/counter_store.h"

namespace vormel {

// Applies one command of type "add", "reset" or "del". Returns the string (resources/
// strings.inc) of the one-line result the page shows: this layer's way to report an outcome.
unsigned ApplyMaintenanceCommand(CounterStore& store, const char* type, const char* name,
                                 const char* desc);

}  // namespace vormel
