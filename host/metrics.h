// The host's figures for GET /metrics: requests by command and status, a latency histogram by
// command, images served and connections. Counts are sharded by worker thread; a shard is
// written only by its own thread, with relaxed loads and stores (no locked instruction on the
// request path), and summed when scraped. Render runs on any thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vormel {

// What a request asked for: a module command, or something the host answered itself (the
// sign-in page, a 404, a refused request, /metrics).
enum class MetricCommand : std::uint8_t { kCounter, kList, kCommand, kOther, kHost };
inline constexpr std::size_t kMetricCommands = 5;

// The module command a query selects: its first word, without regard to case.
MetricCommand CommandOfQuery(std::string_view query);

class HostMetrics {
 public:
  // Upper bounds of the latency buckets, in seconds; the last bucket is +Inf.
  static constexpr std::array<double, 12> kBucketBounds = {
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0};
  // The statuses counted one by one; any other is counted as "other".
  static constexpr std::array<int, 13> kStatuses = {200, 204, 304, 400, 403, 404, 405,
                                                    408, 413, 431, 500, 501, 503};

  explicit HostMetrics(unsigned shards);
  ~HostMetrics();
  HostMetrics(const HostMetrics&) = delete;
  HostMetrics& operator=(const HostMetrics&) = delete;

  unsigned shards() const { return shard_count_; }

  // One answered request, from the only thread that writes `shard`. latency: from the last
  // byte of the request read to the response handed to the socket.
  void Record(unsigned shard, MetricCommand command, int status,
              std::chrono::steady_clock::duration latency, bool image);

  // From any thread.
  void ConnectionOpened() { open_connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { open_connections_.fetch_sub(1, std::memory_order_relaxed); }
  void ConnectionRejected() { rejected_connections_.fetch_add(1, std::memory_order_relaxed); }

  // The figures in the Prometheus text format 0.0.4.
  std::string Render() const;

 private:
  static constexpr std::size_t kStatusSlots = kStatuses.size() + 1;
  static constexpr std::size_t kBuckets = kBucketBounds.size() + 1;
  using Count = std::atomic<std::uint64_t>;

  // A cache line of its own start, so threads do not share lines.
  struct alignas(64) Shard {
    std::array<std::array<Count, kStatusSlots>, kMetricCommands> requests{};
    std::array<std::array<Count, kBuckets>, kMetricCommands> latency{};
    std::array<Count, kMetricCommands> latency_sum_ns{};
    Count images{0};
  };

  static std::size_t StatusSlot(int status);
  static std::size_t BucketOf(std::chrono::steady_clock::duration latency);

  unsigned shard_count_;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<std::int64_t> open_connections_{0};
  Count rejected_connections_{0};
};

}  // namespace vormel
