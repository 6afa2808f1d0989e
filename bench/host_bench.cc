// What --metrics adds to each request in the host, as the server does it: two clock reads, the
// route and command of the request, and one Record into the thread's shard; alone, and from
// two threads at once (each on its own shard, as the workers are).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "host/http_handler.h"
#include "host/metrics.h"

namespace vormel {
namespace {

std::unique_ptr<HostMetrics> metrics;

void BM_CountOneImageRequest(benchmark::State& state) {
  if (state.thread_index() == 0) metrics = std::make_unique<HostMetrics>(state.threads());
  const auto shard = static_cast<unsigned>(state.thread_index());
  std::string_view path = "/cgi-bin/Vormel.dll";
  std::string_view query = "counter?p=df=sample,dd=a";
  std::string_view body = "GIF89a....";
  for (auto _ : state) {
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(query);
    const auto started = std::chrono::steady_clock::now();
    const bool module = RouteFor(path, "/cgi-bin") == Route::kModule;
    const MetricCommand command = module ? CommandOfQuery(query) : MetricCommand::kHost;
    const bool image = body.starts_with("GIF8");
    metrics->Record(shard, command, 200, std::chrono::steady_clock::now() - started, image);
  }
}
BENCHMARK(BM_CountOneImageRequest)->Threads(1)->Threads(2);

void BM_RenderScrape(benchmark::State& state) {
  HostMetrics scraped(8);
  for (unsigned s = 0; s < 8; ++s) {
    for (auto command : {MetricCommand::kCounter, MetricCommand::kList, MetricCommand::kHost}) {
      scraped.Record(s, command, 200, std::chrono::microseconds(s * 37), true);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(scraped.Render());
}
BENCHMARK(BM_RenderScrape);

}  // namespace
}  // namespace vormel

BENCHMARK_MAIN();
