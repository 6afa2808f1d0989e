// The console's changes: add, reset, delete and import, each checked before the store is
// touched, each answering one sentence a user understands (from the module's string table).
// Unlike the compatible manager, nothing typed is changed silently: a name with a blank, a
// text over 64 bytes or a value that is not a whole 32-bit number is refused with the reason.
// The caller has checked the session. Thread-safe as the store's operations are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/results.h"
#include "store/counter_store.h"

namespace vormel {

ConsoleResult AddCounter(CounterStore& store, std::string_view name, std::string_view desc);
// `value`: a whole number of 32 bits, blanks around it allowed, as import reads values. A
// refusal names the field "reset-value" and keeps at most kTypedCapacity bytes of `value`.
inline constexpr std::size_t kTypedCapacity = 64;
ConsoleResult ResetCounter(CounterStore& store, std::string_view name, std::string_view value);
// Deletes only when `confirmed`; else says how to confirm.
ConsoleResult DeleteCounter(CounterStore& store, std::string_view name, bool confirmed);
// An export file, all or nothing, as the manager's import reads it.
ConsoleResult ImportFile(CounterStore& store, std::string_view csv);

// The string `id` of the module's table with its "%s" (when it has one) replaced by `insert`.
std::string ConsoleText(unsigned id, std::string_view insert = {});

}  // namespace vormel
