// Writes an HTML page of day charts to stdout for tests/browser/chart_gallery.mjs to
// screenshot: bars over 30, 400 and 3660 days, edge series, and a list of sparklines.
// The theme follows the page's emulated colour scheme. Usage: chart_gallery_page > page.html
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chart/day_chart.h"
#include "exchange/day_date.h"

namespace {

// A site's plausible days: a weekly rhythm, a slow rise and a few spikes, all from a fixed seed.
std::vector<std::uint64_t> Series(std::size_t days, std::uint64_t base, std::uint32_t seed) {
  std::vector<std::uint64_t> hits(days);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < days; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::uint64_t noise = (state >> 16) % (base / 2 + 1);
    const std::uint64_t weekly = (i % 7 == 5 || i % 7 == 6) ? base / 3 : base;
    const std::uint64_t trend = base * i / (days * 2 + 1);
    hits[i] = weekly + noise + trend + ((state >> 8) % 41 == 0 ? base * 3 : 0);
  }
  return hits;
}

}  // namespace

int main() {
  const std::int32_t today = vormel::DayFromCivil(2026, 12, 13);
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><style>"
      ":root{color-scheme:light dark}body{margin:0;padding:16px;font:14px system-ui,sans-serif;"
      "background:#fff;color:#1f2328}"
      "@media (prefers-color-scheme:dark){body{background:#0d1117;color:#e6edf3}}"
      ".chart{margin:0 0 20px}table{border-collapse:collapse}td{padding:2px 12px 2px 0}"
      "</style></head><body>";
  struct Bars {
    const char* title;
    std::vector<std::uint64_t> hits;
  };
  // The site: counters of different ages summed, the younger ones lined up with today.
  std::vector<std::uint64_t> site(400, 0);
  for (std::uint32_t i = 0; i < 6; ++i) {
    vormel::AddDays(site, Series(400 - 60 * i, 1500, 11 + i));
  }
  std::vector<Bars> bars = {
      {"views per day", Series(30, 120, 7)},
      {"views per day, the whole site", site},
      {"ten years <&\"'>", Series(3660, 40, 3)},
  };
  std::vector<std::uint64_t> sparse(30, 0);
  sparse[3] = 1;
  sparse[17] = 2;
  sparse[29] = 1;
  bars.push_back({"a quiet counter", sparse});
  for (const Bars& b : bars) {
    page += "<div class=\"chart\">";
    vormel::AppendDayBars(page, b.title, today, b.hits);
    page += "</div>";
  }
  page += "<table>";
  const char* names[] = {"home", "blog", "docs", "download", "quiet", "new"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    std::vector<std::uint64_t> hits = Series(30, 50 + 300 * i, 20 + i);
    if (i == 4) hits.assign(30, 0);
    if (i == 5) hits.assign(1, 3);
    std::uint64_t total = 0;
    for (std::uint64_t h : hits) total += h;
    page += "<tr><td>";
    page += names[i];
    page += "</td><td>";
    vormel::AppendSparkline(page, today, hits);
    page += "</td><td>" + std::to_string(total) + "</td></tr>";
  }
  page += "</table></body></html>\n";
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
