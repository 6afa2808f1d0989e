// The module's request path without the HTTP host: command selection and binding through
// HttpExtensionProc, a commit pass over 1000 changed counters, and the manager page with 1000
// counters. The counter service runs over a settings file in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "abi/value_slot.h"
#include "extension/extension_server.h"
#include "service/counter_extension.h"
#include "tests/support/fake_request.h"

namespace vormel {
namespace {

// The counter service's command shapes with handlers that write nothing, so the frame's own
// selection, binding and response path is all that is measured.
class NullServer : public ExtensionServer {
 public:
  NullServer() : ExtensionServer('&') {}
  void Counter(RequestContext&, const char* p) { benchmark::DoNotOptimize(p); }
  void List(RequestContext&, const char* pass) { benchmark::DoNotOptimize(pass); }
  void Command(RequestContext&, const char* type, const char* name, const char* desc,
               const char* pass) {
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(desc);
    benchmark::DoNotOptimize(pass);
  }
  const CommandTable* GetCommandTable() const override { return &table_; }

 private:
  static CommandEntry entries_[];
  static const CommandTable table_;
};

CommandEntry NullServer::entries_[] = {
    VORMEL_COMMAND(NullServer, Counter, "p"),
    VORMEL_COMMAND(NullServer, List, "pass"),
    VORMEL_COMMAND(NullServer, Command, "type name desc pass"),
};
const CommandTable NullServer::table_{entries_, nullptr};

const char* const kSelectionQueries[] = {
    "counter&p=df=sample,dd=a",
    "LIST&pass=secret",
    "command&type=add&name=new%20one&desc=A+description&pass=secret",
    "nosuchcommand&x=1",
};

void BM_CallCommand(benchmark::State& state) {
  NullServer server;
  testing::FakeRequest request("GET", kSelectionQueries[state.range(0)]);
  request.countOnly = true;
  for (auto _ : state) {
    DWORD result = server.HttpExtensionProc(request.Fresh());
    benchmark::DoNotOptimize(result);
  }
  state.counters["status"] = request.block()->dwHttpStatusCode;
}
BENCHMARK(BM_CallCommand)->DenseRange(0, 3)->ArgName("query");

// A settings directory with `sample` and 999 more counters, named by VORMEL_HOME; with
// `history` > 0, that many days kept per counter.
class ServiceHome {
 public:
  explicit ServiceHome(int history = 0) {
    char pattern[] = "/tmp/vormel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    std::ofstream ini(dir_ + "/vormel.ini", std::ios::binary);
    ini << "[global]\r\npass=secret\r\ncommit=3600\r\n";
    if (history > 0) ini << "history=" << history << "\r\n";
    ini << "[counter]\r\nsample=0\r\n";
    char line[64];
    for (int i = 1; i < kMaxCounters; ++i) {
      std::snprintf(line, sizeof line, "c%03d=%d\r\n", i, i * 1234);
      ini << line;
    }
    ini << "[desc]\r\nsample=The sample,2024/05/01\r\n";
    for (int i = 1; i < kMaxCounters; ++i) {
      std::snprintf(line, sizeof line, "c%03d=Counter number %d,2024/05/%02d\r\n", i, i,
                    i % 28 + 1);
      ini << line;
    }
    ini.close();
    setenv("VORMEL_HOME", dir_.c_str(), 1);
  }
  ~ServiceHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

// history:400 adds each pass's record to the history file (and its occasional rewrite).
void BM_CommitPass1000(benchmark::State& state) {
  ServiceHome home(static_cast<int>(state.range(0)));
  auto server = std::make_unique<CounterExtension>();
  CounterTable& table = server->store().table();
  int entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < table.count; ++i) AdvanceValue(table.values[i]);
    state.ResumeTiming();
    entries = server->store().CommitPass();
  }
  state.counters["counters"] = table.count;
  state.counters["written"] = entries;
  if (entries != kMaxCounters) state.SkipWithError("the pass did not write every counter");
}
BENCHMARK(BM_CommitPass1000)->Arg(0)->Arg(400)->ArgName("history")->Unit(benchmark::kMillisecond);

void BM_WriteServicePage1000(benchmark::State& state) {
  ServiceHome home;
  auto server = std::make_unique<CounterExtension>();
  testing::FakeRequest request("POST", "list");
  request.countOnly = true;
  std::size_t bytes = 0;
  for (auto _ : state) {
    RequestContext context(request.Fresh());
    context.stream = server->CreateStream();
    server->WriteServicePage(context, "", "secret");
    bytes = context.stream->length();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  if (bytes < 100000) state.SkipWithError("the page is shorter than 1000 rows");
}
BENCHMARK(BM_WriteServicePage1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vormel

BENCHMARK_MAIN();
