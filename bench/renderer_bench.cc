// Counter2 for an 8-digit counter in every style, the two ways of coding its image side by
// side, and the parse step alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "abi/render_block.h"
#include "abi/render_params.h"
#include "renderer/image.h"
#include "store/counter_table.h"

namespace {

void BM_Counter2(benchmark::State& state) {
  std::string parameters = "df=bench,dd=" + std::string(1, static_cast<char>('a' + state.range(0)));
  char names[8192] = "bench";
  std::int32_t values[1000] = {12345678};
  std::int32_t lengths[1000] = {6};
  unsigned char out[vormel::kRenderOutputCapacity];
  std::int32_t bytes = 0;
  for (auto _ : state) {
    vormel::RenderBlock block{parameters.c_str(), names, values, lengths, 0, 0, out};
    bytes = Counter2(&block);
    benchmark::DoNotOptimize(bytes);
    if (values[0] > 99999990) values[0] = 12345678;  // stay at eight digits
  }
  state.counters["bytes"] = bytes;
}
BENCHMARK(BM_Counter2)->DenseRange(0, 7)->ArgName("style");

// Finding the counter: the first, the 500th or the last of 1000 in the store's table, through
// the table's name index (arg 1) or by the walk of a block without it (arg 0). Drawn with
// count=no, from the image cache, so the lookup is most of what is measured.
void BM_Counter2Position(benchmark::State& state) {
  auto table = std::make_unique<vormel::CounterTable>();
  char name[16];
  for (int i = 0; i < vormel::kMaxCounters; ++i) {
    std::snprintf(name, sizeof name, "c%d", 100000 + i);
    table->Append(name);
  }
  char parameters[48];
  std::snprintf(parameters, sizeof parameters, "df=c%d,dd=a,count=no",
                100000 + static_cast<int>(state.range(0)));
  unsigned char out[vormel::kRenderOutputCapacity];
  std::int32_t bytes = 0;
  for (auto _ : state) {
    vormel::RenderBlock block = table->BlockFor(parameters, out);
    if (state.range(1) == 0) block.index = 0;
    bytes = Counter2(&block);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = bytes;
}
BENCHMARK(BM_Counter2Position)->ArgsProduct({{0, 499, 999}, {0, 1}})->ArgNames({"entry", "index"});

// Counter2 for an image that repeats from request to request, without a table.
void RepeatedImage(benchmark::State& state, const char* parameters) {
  unsigned char out[vormel::kRenderOutputCapacity];
  std::int32_t bytes = 0;
  for (auto _ : state) {
    vormel::RenderBlock block{parameters, nullptr, nullptr, nullptr, 0, 0, out};
    bytes = Counter2(&block);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = bytes;
}

// Fixed digits repeat from request to request: after the first call they come from the cache,
// and after a few more as giflib codes them.
void BM_Counter2Lit(benchmark::State& state) { RepeatedImage(state, "lit=12345678,dd=c,ft=5"); }
BENCHMARK(BM_Counter2Lit);

// The date and the clock repeat too.
void BM_Counter2Display(benchmark::State& state) {
  const char* parameters = state.range(0) == 0 ? "display=date,dd=c" : "display=clock,dd=a";
  RepeatedImage(state, parameters);
  state.SetLabel(parameters);
}
BENCHMARK(BM_Counter2Display)->Arg(0)->Arg(1);

// The image alone, spliced from pre-coded rows or coded by giflib (the fallback), for the
// digits an advancing 8-digit counter draws.
void BM_RenderCells(benchmark::State& state) {
  vormel::ImageOptions options;
  options.style = static_cast<int>(state.range(0));
  const auto encoder = static_cast<vormel::GifEncoder>(state.range(1));
  unsigned char out[vormel::kRenderOutputCapacity];
  char text[16];
  int value = 12345678;
  int bytes = 0;
  for (auto _ : state) {
    std::snprintf(text, sizeof text, "%d", value);
    bytes = vormel::RenderCellsWith(encoder, text, options, out, vormel::kRenderOutputCapacity);
    benchmark::DoNotOptimize(bytes);
    if (++value > 99999999) value = 12345678;
  }
  state.counters["bytes"] = bytes;
  state.SetLabel(encoder == vormel::GifEncoder::kSpliced ? "spliced" : "giflib");
}
BENCHMARK(BM_RenderCells)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1),
                   {static_cast<int>(vormel::GifEncoder::kSpliced),
                    static_cast<int>(vormel::GifEncoder::kGiflib)}})
    ->ArgNames({"style", "encoder"});

void BM_ParseParams(benchmark::State& state) {
  for (auto _ : state) {
    vormel::RenderParams p = vormel::ParseParams("df=sample,dd=d,ft=10,frgb=255;255;0,digits=8");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ParseParams);

}  // namespace

BENCHMARK_MAIN();
