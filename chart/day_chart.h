// Charts of hits per day as inline SVG, for pages that show a counter's days or the whole
// site's: no script, no external file, readable in light and dark pages (the colours follow
// the page through `currentColor` and `prefers-color-scheme`). Pure functions: they append to
// `out` and keep no state, so any thread may call them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vormel {

// Bars, one a day, with a date axis and a value axis; every bar carries a <title> with its
// date and exact hits. `hits` are the days ending with `lastDay` (exchange/day_date.h), oldest
// first; `title` names the chart (plain text, escaped here).
void AppendDayBars(std::string& out, std::string_view title, std::int32_t lastDay,
                   std::span<const std::uint64_t> hits);

// A small line of the days ending with `lastDay`, oldest first, for a row of a list: a fixed
// size, a <title> with the sum and the busiest day; small enough for a list of 1000 counters.
void AppendSparkline(std::string& out, std::int32_t lastDay, std::span<const std::uint64_t> hits);

// Adds a counter's `days` into the site's `sum`, day by day, both ending on the same day: the
// shorter one lines up with the other's end, days older than `sum` reaches are left out, and a
// day that would pass 2^64 - 1 stays there.
void AddDays(std::span<std::uint64_t> sum, std::span<const std::uint64_t> days);

}  // namespace vormel
