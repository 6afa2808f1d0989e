// The host's figures: requests by command and status, the latency histogram, images and
// connections, summed over the shards and written in the Prometheus text format.
#include "host/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vormel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The value of the sample written exactly as `series`, or -1 when there is none.
double Sample(const std::string& text, const std::string& series) {
  // Requiring a newline before the series and a space after it matches only a whole sample line. A
  // shorter name cannot match inside a longer one, such as a family name without labels inside a
  // labelled line of the same family. A sample on the text's very first line is never found.
  std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  // The match `at` points at the newline, so skipping it, the series and the space (size + 2)
  // lands on the value; stod stops at the following newline. For "\nx 3\n": at = 0, size 1,
  // substr(3) is "3\n", giving 3.
  return std::stod(text.substr(at + series.size() + 2));
}

// The cases show that case does not matter and that the word before '?' or '&' decides the
// command. The word must match whole ("counters" is other). An empty query, or a word with
// something else in front, falls to kOther.
TEST(MetricsTest, CommandOfQuery) {
  struct Case {
    const char* query;
    MetricCommand command;
  } cases[] = {
      {"counter?p=df=a", MetricCommand::kCounter},
      {"COUNTER", MetricCommand::kCounter},
      {"list", MetricCommand::kList},
      {"List&pass=x", MetricCommand::kList},
      {"command?x", MetricCommand::kCommand},
      {"", MetricCommand::kOther},
      {"counters", MetricCommand::kOther},
      {"MfcISAPICommand=Counter", MetricCommand::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(CommandOfQuery(c.query), c.command);
  }
}

TEST(MetricsTest, SumsShardsByCommandAndStatus) {
  // Three shards; Record's first argument picks the shard that takes the count, and Render sums
  // over all of them.
  HostMetrics metrics(3);
  // Only the two calls whose last argument is true add to vormel_images_served_total, which the
  // table expects to be 2.
  metrics.Record(0, MetricCommand::kCounter, 200, microseconds(50), true);
  metrics.Record(1, MetricCommand::kCounter, 200, microseconds(300), true);
  metrics.Record(2, MetricCommand::kCounter, 200, std::chrono::seconds(2), false);
  metrics.Record(2, MetricCommand::kList, 200, milliseconds(3), false);
  metrics.Record(0, MetricCommand::kHost, 404, microseconds(1), false);
  // 418 is rendered under status="other" while 200, 404 and 501 keep their own label, so only some
  // status codes get a label of their own.
  metrics.Record(0, MetricCommand::kHost, 418, microseconds(1), false);
  metrics.Record(5, MetricCommand::kOther, 501, microseconds(1), false);  // shard 5 is shard 2
  const std::string text = metrics.Render();

  // The counter histogram holds 50 µs, 300 µs and 2 s, so its sum is 2.00035 s. The 50 µs request
  // lies under 0.0001, and 300 µs first fits at 0.0005. The 2 s request reaches only +Inf. The 3
  // ms list request first fits at 0.005.
  struct Case {
    const char* series;
    double value;
  } cases[] = {
      {R"(vormel_http_requests_total{command="counter",status="200"})", 3},
      {R"(vormel_http_requests_total{command="list",status="200"})", 1},
      {R"(vormel_http_requests_total{command="host",status="404"})", 1},
      {R"(vormel_http_requests_total{command="host",status="other"})", 1},
      {R"(vormel_http_requests_total{command="other",status="501"})", 1},
      {R"(vormel_http_requests_total{command="command",status="200"})", -1},  // never seen
      // Buckets are cumulative; the 2 s request lies beyond the last bound.
      {R"(vormel_http_request_duration_seconds_bucket{command="counter",le="0.0001"})", 1},
      {R"(vormel_http_request_duration_seconds_bucket{command="counter",le="0.00025"})", 1},
      {R"(vormel_http_request_duration_seconds_bucket{command="counter",le="0.0005"})", 2},
      {R"(vormel_http_request_duration_seconds_bucket{command="counter",le="1"})", 2},
      {R"(vormel_http_request_duration_seconds_bucket{command="counter",le="+Inf"})", 3},
      {R"(vormel_http_request_duration_seconds_count{command="counter"})", 3},
      {R"(vormel_http_request_duration_seconds_sum{command="counter"})", 2.00035},
      {R"(vormel_http_request_duration_seconds_bucket{command="list",le="0.0025"})", 0},
      {R"(vormel_http_request_duration_seconds_bucket{command="list",le="0.005"})", 1},
      {"vormel_images_served_total", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    // A value of -1 in the table asserts that the series is not rendered at all.
    EXPECT_DOUBLE_EQ(Sample(text, c.series), c.value);
  }
  // Every family is declared once, before its samples.
  for (const char* family :
       {"vormel_http_requests_total counter", "vormel_http_request_duration_seconds histogram",
        "vormel_images_served_total counter", "vormel_open_connections gauge",
        "vormel_connections_rejected_total counter"}) {
    // The trailing newline keeps a TYPE line from matching as the prefix of a longer family name.
    // Equal find and rfind proves the line occurs exactly once.
    std::string type = std::string("# TYPE ") + family + "\n";
    ASSERT_NE(text.find(type), std::string::npos) << family;
    EXPECT_EQ(text.find(type), text.rfind(type)) << family;
  }
  // The Prometheus text format wants the last line ended by a newline.
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(MetricsTest, Connections) {
  HostMetrics metrics(1);
  // Two opens and one close leave the gauge at 1; a rejection changes only the rejected counter.
  metrics.ConnectionOpened();
  metrics.ConnectionOpened();
  metrics.ConnectionClosed();
  metrics.ConnectionRejected();
  const std::string text = metrics.Render();
  EXPECT_EQ(Sample(text, "vormel_open_connections"), 1);
  EXPECT_EQ(Sample(text, "vormel_connections_rejected_total"), 1);
  // Its help names both bounds that refuse a connection, so a reader looks at the right one.
  const std::size_t help = text.find("# HELP vormel_connections_rejected_total ");
  ASSERT_NE(help, std::string::npos);
  const std::string line = text.substr(help, text.find('\n', help) - help);
  // The space after the first name keeps it from being satisfied by the longer
  // --max-connections-per-client, so both bounds must be named separately.
  EXPECT_NE(line.find("--max-connections "), std::string::npos) << line;
  EXPECT_NE(line.find("--max-connections-per-client"), std::string::npos) << line;
}

// Each thread writes its own shard while scrapes run; no count is lost and no scrape sees a
// total that goes down.
TEST(MetricsConcurrencyTest, ShardsWrittenWhileScraped) {
  constexpr unsigned kThreads = 4;
  constexpr int kPerThread = 20000;
  // One shard per writer, so thread t is the only writer of shard t while the scraper reads them
  // all.
  HostMetrics metrics(kThreads);
  std::atomic<bool> done{false};
  std::thread scraper([&] {
    // `last` starts at 0, so even a scrape before any write must find the sample present; -1 for a
    // missing sample would fail the check.
    double last = 0;
    while (!done.load()) {
      double now = Sample(metrics.Render(), "vormel_images_served_total");
      EXPECT_GE(now, last);
      last = now;
    }
  });
  std::vector<std::thread> writers;
  for (unsigned t = 0; t < kThreads; ++t) {
    writers.emplace_back([&metrics, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // i % 700 spreads the durations over 0 to 699 µs, so several histogram buckets fill at
        // once.
        metrics.Record(t, MetricCommand::kCounter, 200, microseconds(i % 700), true);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // `done` is set only after every writer has joined, so the scraper keeps reading for the whole
  // time of the writes.
  done = true;
  scraper.join();
  const std::string text = metrics.Render();
  // 4 threads times 20000 records, each with the image flag set, must give exactly 80000.
  EXPECT_EQ(Sample(text, "vormel_images_served_total"), kThreads * kPerThread);
  EXPECT_EQ(Sample(text, R"(vormel_http_request_duration_seconds_count{command="counter"})"),
            kThreads * kPerThread);
}

}  // namespace
}  // namespace vormel
