// The cap on image-proxy hits: at most `limit` counted hits per counter in each minute of the
// monotonic clock. A fixed table of counters (by a keyed hash of the name, set-associative) and
// how many proxy hits each had this minute; memory is taken once, at construction, and a hit
// costs one hash and a look at one set under a lock. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/lock.h"
#include "visitor/keyed_hash.h"

namespace vormel {

class ProxyCap {
 public:
  static constexpr std::size_t kWays = 8;
  static constexpr std::size_t kSets = 2048;  // 16,384 counters: far above the table's 1,000

  // limit from 1. The hash key is random (a fixed one when no random key can be had, which
  // only lets a chooser of names make two counters share a cap).
  explicit ProxyCap(std::uint32_t limit);
  ProxyCap(const ProxyCap&) = delete;
  ProxyCap& operator=(const ProxyCap&) = delete;

  // Whether one more proxy hit on `counter` may count in the minute of `nowMs`; a hit that
  // may is taken from the minute's allowance. When every place of the counter's set already
  // holds another counter of this minute the hit does not count: the cap errs on the side of
  // counting less.
  bool Take(std::string_view counter, std::int64_t nowMs);

  std::uint32_t limit() const { return limit_; }

 private:
  struct Entry {
    std::uint64_t tag = 0;     // keyed hash of the name; 0 marks a free place
    std::int64_t minute = -1;  // the minute its count belongs to
    std::uint32_t count = 0;   // hits counted in that minute
  };

  const std::uint32_t limit_;
  HashKey key_;
  std::unique_ptr<Entry[]> entries_;  // kSets sets of kWays entries
  Lock lock_;
};

}  // namespace vormel
