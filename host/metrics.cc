/*
 * Gathers the host's request figures and writes them out for a scrape. Record turns a status into
 * a slot of kStatuses and a latency into a histogram bucket, then bumps those counts in the
 * caller's shard. Render sums every shard into local arrays and writes the Prometheus text from
 * those sums, leaving out zero request counts and commands that have no timed request. The
 * connection counts sit outside the shards and are changed with atomic read-modify-write from any
 * thread.
 */
#include "host/metrics.h"

#include <algorithm>
#include <charconv>

#include "abi/ascii.h"

namespace vormel {

namespace {

// Indexed by the value of MetricCommand, so this order must follow the enum: kCounter, kList,
// kCommand, kOther, kHost.
constexpr std::array<std::string_view, kMetricCommands> kCommandNames = {
    "counter", "list", "command", "other", "host"};

// Only this shard's thread writes the count, so a load and a store suffice; a scrape may read
// the old or the new value, never a torn one.
void Bump(std::atomic<std::uint64_t>& count, std::uint64_t by = 1) {
  count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Plain decimals ("0.0001", not "1e-04") where they stay short.
void AppendNumber(std::string& out, double value) {
  char text[48];
  // Below 1e15, fixed gives the shortest round-trip digits with no exponent, so 0.00025 prints as
  // 0.00025. Larger values use general, so a huge sum does not spell out every digit.
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, value,
                    value < 1e15 ? std::chars_format::fixed : std::chars_format::general);
  // If to_chars fails, ec is set and the end falls back to text, so nothing is appended rather
  // than a partial number.
  out.append(text, ec == std::errc() ? end : text);
}

void AppendNumber(std::string& out, std::uint64_t value) {
  // 24 characters hold any 64-bit value: at most 20 digits unsigned, or 19 digits and a sign.
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, ec == std::errc() ? end : text);
}

void AppendNumber(std::string& out, std::int64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, ec == std::errc() ? end : text);
}

// Writes the HELP and TYPE lines that head one family. Each sample line after them must end with
// its own newline before the next family starts.
void AppendFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
  out.append(name).append(" ").append(type).append("\n");
}

}  // namespace

MetricCommand CommandOfQuery(std::string_view query) {
  // The command word ends at the first '?', '&' or '='. So "list&x=1" and "LIST=1" both give
  // kList, and an empty query gives kOther. This function never returns kHost.
  std::string_view word = query.substr(0, query.find_first_of("?&="));
  auto is = [&](std::string_view name) { return EqualsNoCase(word, name); };
  if (is("counter")) return MetricCommand::kCounter;
  if (is("list")) return MetricCommand::kList;
  if (is("command")) return MetricCommand::kCommand;
  return MetricCommand::kOther;
}

// Zero shards becomes one, so the modulo in Record never divides by zero.
HostMetrics::HostMetrics(unsigned shards)
    : shard_count_(std::max(1u, shards)), shards_(std::make_unique<Shard[]>(shard_count_)) {}

HostMetrics::~HostMetrics() = default;

// Gives the position of status in kStatuses, or kStatuses.size() for the extra "other" slot. For
// example, 404 gives 5 and 418 gives 13.
std::size_t HostMetrics::StatusSlot(int status) {
  const auto* found = std::find(kStatuses.begin(), kStatuses.end(), status);
  return static_cast<std::size_t>(found - kStatuses.begin());  // kStatuses.size(): other
}

std::size_t HostMetrics::BucketOf(std::chrono::steady_clock::duration latency) {
  const double seconds = std::chrono::duration<double>(latency).count();
  // lower_bound finds the first bound not below the latency, so a value equal to a bound counts in
  // that bound's bucket, as le means. For example, 0.0003 s gives bucket 2 (0.0005), exactly 1.0
  // gives 11, and 2 s gives 12 (+Inf).
  const auto* found = std::lower_bound(kBucketBounds.begin(), kBucketBounds.end(), seconds);
  return static_cast<std::size_t>(found - kBucketBounds.begin());  // kBucketBounds.size(): +Inf
}

void HostMetrics::Record(unsigned shard, MetricCommand command, int status,
                         std::chrono::steady_clock::duration latency, bool image) {
  // The shard index wraps by modulo. The single-writer rule of Bump holds only while callers give
  // each shard to one thread.
  Shard& mine = shards_[shard % shard_count_];
  const auto c = static_cast<std::size_t>(command);
  Bump(mine.requests[c][StatusSlot(status)]);
  Bump(mine.latency[c][BucketOf(latency)]);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
  // A negative duration is clamped to zero before it is added, so it cannot wrap the unsigned sum.
  Bump(mine.latency_sum_ns[c], static_cast<std::uint64_t>(std::max<std::int64_t>(0, ns)));
  if (image) Bump(mine.images);
}

std::string HostMetrics::Render() const {
  // Sums over the shards first, so each family is written from one consistent read.
  std::array<std::array<std::uint64_t, kStatusSlots>, kMetricCommands> requests{};
  std::array<std::array<std::uint64_t, kBuckets>, kMetricCommands> latency{};
  std::array<std::uint64_t, kMetricCommands> latency_sum_ns{};
  std::uint64_t images = 0;
  for (unsigned s = 0; s < shard_count_; ++s) {
    const Shard& shard = shards_[s];
    for (std::size_t c = 0; c < kMetricCommands; ++c) {
      for (std::size_t i = 0; i < kStatusSlots; ++i)
        requests[c][i] += shard.requests[c][i].load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < kBuckets; ++i)
        latency[c][i] += shard.latency[c][i].load(std::memory_order_relaxed);
      latency_sum_ns[c] += shard.latency_sum_ns[c].load(std::memory_order_relaxed);
    }
    images += shard.images.load(std::memory_order_relaxed);
  }

  std::string out;
  out.reserve(4096);
  AppendFamily(out, "vormel_http_requests_total", "counter",
               "HTTP requests answered, by module command (host: answered by vormel-host "
               "itself) and status.");
  for (std::size_t c = 0; c < kMetricCommands; ++c) {
    for (std::size_t i = 0; i < kStatusSlots; ++i) {
      // A status slot never counted for a command writes no line.
      if (requests[c][i] == 0) continue;
      out.append("vormel_http_requests_total{command=\"").append(kCommandNames[c]);
      out.append("\",status=\"");
      if (i < kStatuses.size()) {
        AppendNumber(out, static_cast<std::int64_t>(kStatuses[i]));
      } else {
        out.append("other");
      }
      out.append("\"} ");
      AppendNumber(out, requests[c][i]);
      out.append("\n");
    }
  }

  AppendFamily(out, "vormel_http_request_duration_seconds", "histogram",
               "Time from a request's last byte read to its response handed to the socket.");
  for (std::size_t c = 0; c < kMetricCommands; ++c) {
    std::uint64_t total = 0;
    for (std::uint64_t n : latency[c]) total += n;
    // A command with no timed request is left out entirely. Otherwise every bucket is written with
    // a running total, because Prometheus buckets are cumulative. The last bucket (+Inf) equals
    // total.
    if (total == 0) continue;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      cumulative += latency[c][i];
      out.append("vormel_http_request_duration_seconds_bucket{command=\"").append(kCommandNames[c]);
      out.append("\",le=\"");
      if (i < kBucketBounds.size()) {
        AppendNumber(out, kBucketBounds[i]);
      } else {
        out.append("+Inf");
      }
      out.append("\"} ");
      AppendNumber(out, cumulative);
      out.append("\n");
    }
    out.append("vormel_http_request_duration_seconds_sum{command=\"").append(kCommandNames[c]);
    out.append("\"} ");
    // The sum is turned from nanoseconds into seconds. For example, 2,500,000 ns writes 0.0025.
    AppendNumber(out, static_cast<double>(latency_sum_ns[c]) / 1e9);
    out.append("\nvormel_http_request_duration_seconds_count{command=\"").append(kCommandNames[c]);
    out.append("\"} ");
    AppendNumber(out, total);
    out.append("\n");
  }

  AppendFamily(out, "vormel_images_served_total", "counter", "GIF images sent.");
  out.append("vormel_images_served_total ");
  AppendNumber(out, images);
  // append returns out, so the newline that ends the previous sample goes in before the next
  // family's header.
  AppendFamily(out.append("\n"), "vormel_open_connections", "gauge",
               "Client connections open now.");
  out.append("vormel_open_connections ");
  // open_connections_ is signed, so the int64 overload writes it.
  AppendNumber(out, open_connections_.load(std::memory_order_relaxed));
  AppendFamily(out.append("\n"), "vormel_connections_rejected_total", "counter",
               "Connections closed at once because --max-connections were open, or the "
               "client's --max-connections-per-client.");
  out.append("vormel_connections_rejected_total ");
  AppendNumber(out, rejected_connections_.load(std::memory_order_relaxed));
  out.append("\n");
  return out;
}

}  // namespace vormel
