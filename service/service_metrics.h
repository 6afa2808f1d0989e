// The module's own figures for the Metrics command: image requests that advanced no counter,
// by reason, and failed sign-ins and lockouts. Counts on the image path go to a shard of the
// calling thread (relaxed increments, no shared line between threads); the rest are rare and
// share one word each. Every member is safe from any thread; lives as long as the server.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vormel {

// Why an image request advanced no counter. A new reason goes here and in kNotCountedNames.
enum class NotCounted : std::uint8_t {
  kNoImage,   // the renderer gave no image; the counter stays as it was
  kCrawler,   // bots=skip and a crawler's or an empty User-Agent
  kReferer,   // a Referer whose host is not on the referers list
  kWindow,    // the same visitor counted for the counter within the window
  kProxyCap,  // an image proxy's hit beyond proxycap in its minute
};
inline constexpr std::array<std::string_view, 5> kNotCountedNames = {
    "no_image", "crawler", "referer", "window", "proxycap"};

class ServiceMetrics {
 public:
  void CountNotCounted(NotCounted reason);
  void CountSignInFailure() { signInFailures_.fetch_add(1, std::memory_order_relaxed); }
  // A client locked out of signing in for a while.
  void CountSignInLockout() { signInLockouts_.fetch_add(1, std::memory_order_relaxed); }

  std::uint64_t NotCountedTotal(NotCounted reason) const;
  std::uint64_t signInFailures() const { return signInFailures_.load(std::memory_order_relaxed); }
  std::uint64_t signInLockouts() const { return signInLockouts_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    std::array<std::atomic<std::uint64_t>, kNotCountedNames.size()> notCounted{};
  };
  std::array<Shard, kShards> shards_{};
  std::atomic<std::uint64_t> signInFailures_{0};
  std::atomic<std::uint64_t> signInLockouts_{0};
};

}  // namespace vormel
