// The cost of deciding whether an image hit counts: the window check for one returning visitor
// (one keyed hash, one bucket), for a stream of new visitors through a full table, and the
// crawler and referer rules, and the image-proxy check every hit pays with a rule on and the
// proxy cap a proxy's hit pays with proxycap set.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "visitor/count_rules.h"
#include "visitor/proxy_cap.h"
#include "visitor/visitor_table.h"

namespace vormel {
namespace {

// wrk's own User-Agent is empty; a browser's is what the table sees in practice.
constexpr char kBrowser[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

void BM_WindowReturningVisitor(benchmark::State& state) {
  VisitorTable table(60);
  table.ShouldCount("127.0.0.1", kBrowser, "sample", 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.ShouldCount("127.0.0.1", kBrowser, "sample", 1));
  }
}
BENCHMARK(BM_WindowReturningVisitor);

void BM_WindowNewVisitorsFullTable(benchmark::State& state) {
  VisitorTable table(60);
  std::vector<std::string> addresses;
  for (int i = 0; i < 4 * static_cast<int>(kVisitorCapacity); ++i) {
    addresses.push_back("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) +
                        "." + std::to_string(i & 255));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.ShouldCount(addresses[i], kBrowser, "sample", 1));
    i = (i + 1) % addresses.size();
  }
}
BENCHMARK(BM_WindowNewVisitorsFullTable);

void BM_CrawlerCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IsCrawler(kBrowser));
}
BENCHMARK(BM_CrawlerCheck);

void BM_ImageProxyCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IsImageProxy(kBrowser));
}
BENCHMARK(BM_ImageProxyCheck);

// One counter's proxy hits, most beyond the cap: one keyed hash and one set under the lock,
// which the threads share.
void BM_ProxyCapTake(benchmark::State& state) {
  static ProxyCap cap(60);
  std::int64_t now = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cap.Take("readme-views", now++ / 1000));
}
BENCHMARK(BM_ProxyCapTake)->Threads(1)->Threads(2);

void BM_RefererCheck(benchmark::State& state) {
  RefererList referers;
  referers.Parse("example.com,www.example.com,*.blog.example,*.example.org");
  for (auto _ : state) {
    benchmark::DoNotOptimize(referers.Allows("https://news.example.org/2026/12/a-long-post.html"));
  }
}
BENCHMARK(BM_RefererCheck);

}  // namespace
}  // namespace vormel
