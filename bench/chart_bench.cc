// The day charts: the sparklines of a 1000-counter list (30 days each) and one 400-day bar
// chart, each drawn into a string that keeps its capacity, as a page writer would reuse it.
// The counters report the bytes drawn: the page weight the charts add.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chart/day_chart.h"
#include "exchange/day_date.h"

namespace vormel {
namespace {

// Days of a busy site: counts in the thousands, a tenth of the days without hits.
std::vector<std::uint64_t> Days(std::size_t count, std::uint64_t seed) {
  std::vector<std::uint64_t> days(count);
  std::uint64_t state = seed;
  for (auto& day : days) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    day = (state >> 60) < 2 ? 0 : (state >> 20) % 5000;
  }
  return days;
}

const std::int32_t kToday = DayFromCivil(2026, 12, 13);

void BM_Sparklines1000(benchmark::State& state) {
  std::vector<std::vector<std::uint64_t>> counters;
  for (std::uint64_t i = 0; i < 1000; ++i) counters.push_back(Days(30, i + 1));
  std::string page;
  for (auto _ : state) {
    page.clear();
    for (const auto& days : counters) AppendSparkline(page, kToday, days);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["bytes"] = static_cast<double>(page.size());
  state.counters["bytes_per_sparkline"] = static_cast<double>(page.size()) / 1000;
}
BENCHMARK(BM_Sparklines1000)->Unit(benchmark::kMicrosecond);

void BM_DayBars400(benchmark::State& state) {
  const std::vector<std::uint64_t> days = Days(400, 7);
  std::string page;
  for (auto _ : state) {
    page.clear();
    AppendDayBars(page, "views per day", kToday, days);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_DayBars400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vormel

BENCHMARK_MAIN();
