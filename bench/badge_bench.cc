// The badge beside the image in the module, without the HTTP host: one advancing request of
// each through HttpExtensionProc of a real server object, and the badge's drawing alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "badge/badge.h"
#include "service/counter_extension.h"
#include "tests/support/fake_request.h"

namespace vormel {
namespace {

// A settings directory with the counter `sample`, named by VORMEL_HOME.
class BadgeHome {
 public:
  BadgeHome() {
    char pattern[] = "/tmp/vormel-badge-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    std::ofstream(dir_ + "/vormel.ini", std::ios::binary)
        << "[global]\r\npass=secret\r\ncommit=3600\r\n[counter]\r\nsample=1232766\r\n";
    setenv("VORMEL_HOME", dir_.c_str(), 1);
  }
  ~BadgeHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

const char* const kQueries[] = {"counter?p=df=sample,dd=a", "badge?p=df=sample"};

void BM_AdvancingRequest(benchmark::State& state) {
  BadgeHome home;
  auto server = std::make_unique<CounterExtension>();
  testing::FakeRequest request("GET", kQueries[state.range(0)]);
  request.countOnly = true;
  for (auto _ : state) {
    DWORD result = server->HttpExtensionProc(request.Fresh());
    benchmark::DoNotOptimize(result);
  }
  if (request.block()->dwHttpStatusCode != 200) state.SkipWithError("not answered with 200");
}
BENCHMARK(BM_AdvancingRequest)->Arg(0)->Arg(1)->ArgName("badge");

void BM_DrawBadge(benchmark::State& state) {
  const BadgeParams params = ParseBadgeParams("df=sample");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string svg = DrawBadge(params, "views", "1232767", false);
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrawBadge);

}  // namespace
}  // namespace vormel

BENCHMARK_MAIN();
