// Who was counted lately: a fixed table of (visitor, counter) pairs and when each was last
// counted, so that a reload within the window does not count again. A visitor is a keyed hash
// of the client address (an IPv6 address by its /64) and the User-Agent; the key is random, made
// per process and replaced daily (which forgets everyone), and nothing is kept in clear. When the
// table is full the pair counted longest ago is forgotten first. Memory is taken once, at
// construction. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/lock.h"
#include "visitor/keyed_hash.h"

namespace vormel {

inline constexpr std::size_t kVisitorCapacity = 65536;
inline constexpr std::int64_t kVisitorKeyMilliseconds = 24LL * 60 * 60 * 1000;

// Fills a new key; false when no random key can be had. FillRandom unless a test replaces it.
using KeySource = bool (*)(HashKey& key);
bool RandomHashKey(HashKey& key);

class VisitorTable {
 public:
  // windowSeconds from 1 (longer than a day is cut to a day, the key's life); capacity is the
  // number of pairs remembered at most.
  explicit VisitorTable(std::uint32_t windowSeconds, std::size_t capacity = kVisitorCapacity,
                        KeySource keySource = &RandomHashKey);
  VisitorTable(const VisitorTable&) = delete;
  VisitorTable& operator=(const VisitorTable&) = delete;

  // Whether this hit counts: true unless the same visitor was counted for the same counter less
  // than the window ago. A counting hit is remembered as of `nowMs`, milliseconds of a monotonic
  // clock.
  // Without a key (the generator failed) every hit counts and nothing is remembered.
  bool ShouldCount(std::string_view address, std::string_view userAgent, std::string_view counter,
                   std::int64_t nowMs);

  // Pairs remembered now; for tests and diagnostics.
  std::size_t size() const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Entry {
    std::uint64_t tag = 0;        // hash of visitor and counter; 0 marks a free slot
    std::uint32_t countedAt = 0;  // milliseconds since origin_
    std::uint32_t next = kNone;   // next entry of the same bucket
  };

  bool RenewKeyIfDue(std::int64_t nowMs);
  void Forget(std::uint32_t slot);

  const std::uint32_t windowMs_;
  const std::size_t capacity_;
  const std::size_t bucketMask_;
  const KeySource keySource_;
  std::unique_ptr<Entry[]> entries_;          // a ring in order of counting; cursor_ is the oldest
  std::unique_ptr<std::uint32_t[]> buckets_;  // first entry of each bucket's chain
  mutable Lock lock_;
  HashKey key_;
  bool keyed_ = false;
  bool warnedNoKey_ = false;
  std::int64_t keyMadeAt_ = 0;
  // Times in entries count from here; kept below kMaxAge so that they fit 32 bits.
  std::int64_t origin_ = 0;
  static constexpr std::int64_t kMaxAge = 40 * kVisitorKeyMilliseconds;
  std::uint32_t cursor_ = 0;
  std::size_t used_ = 0;
};

}  // namespace vormel
