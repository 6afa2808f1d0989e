// The console's pages: sign-in, the counter list (search, sorting, add, export and import) and
// one counter's page (its figures, chart, days, embed snippets, reset and delete). Every page
// is whole HTML with its own inline style (light and dark, 390 px to wide), every action a
// form that needs no script (the one script, on the counter page, only adds Copy buttons), every
// field labelled; every text from a request or a counter is escaped. The list and the counter
// page read the store under its shared hold (one walk each). Pure writers: any thread.
#pragma once

#include <string>
#include <string_view>

#include "console/results.h"
#include "store/counter_store.h"

namespace vormel {

// What the request asks the list or counter page to show.
struct ConsoleView {
  std::string_view search;                // `q`: a text the name or description holds, any case
  std::string_view sort;                  // `sort`: a column key, "-" before it for descending
  std::string_view counter;               // `name`: the counter page's counter; empty for the list
  const ConsoleResult* result = nullptr;  // the sentence of the last action, or none
  // The module's absolute URL ("https://example.org/cgi-bin/Vormel.dll"), for embed snippets.
  std::string_view moduleUrl;
};

// The list's sort keys, in column order; a view's other `sort` is taken as "name".
inline constexpr std::string_view kConsoleSortKeys[] = {"name",  "value", "today",  "week",
                                                        "total", "desc",  "created"};

void AppendSignInPage(std::string& page, const ConsoleResult* result);
void AppendListPage(std::string& page, const CounterStore& store, const ConsoleView& view);
// False (nothing appended) when `view.counter` names no live counter.
bool AppendCounterPage(std::string& page, const CounterStore& store, const ConsoleView& view);

// "Vormel.dll?console" with the given parameters, each left out when empty; form-encoded,
// not yet escaped for HTML.
std::string ConsoleUrl(std::string_view name, std::string_view search = {},
                       std::string_view sort = {}, std::string_view result = {});

}  // namespace vormel
