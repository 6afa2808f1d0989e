/*
 * Caps image-proxy hits per counter per minute in a set-associative table of keyed-hash tags; Take
 * hashes the name outside the lock, then scans one set of kWays entries under it.
 */
#include "visitor/proxy_cap.h"

#include <mutex>

#include "platform/log.h"
#include "visitor/visitor_table.h"

namespace vormel {

ProxyCap::ProxyCap(std::uint32_t limit)
    : limit_(limit == 0 ? 1 : limit), entries_(std::make_unique<Entry[]>(kSets * kWays)) {
  if (!RandomHashKey(key_)) {
    key_ = {0x766f726d656c2d70, 0x726f78792d636170};
    LogError("no random key for the proxy cap; a fixed one is used");
  }
}

bool ProxyCap::Take(std::string_view counter, std::int64_t nowMs) {
  std::uint64_t tag = SipHash24(key_, counter.data(), counter.size());
  // 0 marks a free place, so a tag of 0 becomes 1.
  if (tag == 0) tag = 1;
  const std::int64_t minute = nowMs / 60'000;
  // Tag 4100 picks set 4100 % 2048 = 4, entries 32 to 39.
  Entry* set = &entries_[(tag % kSets) * kWays];
  std::lock_guard<Lock> guard(lock_);
  Entry* free = nullptr;
  for (std::size_t way = 0; way < kWays; ++way) {
    Entry& entry = set[way];
    if (entry.tag == tag) {
      if (entry.minute != minute) {
        entry.minute = minute;
        entry.count = 0;
      }
      if (entry.count >= limit_) return false;
      ++entry.count;
      return true;
    }
    // The first free or stale place is kept for this counter in case its tag is absent.
    if (free == nullptr && (entry.tag == 0 || entry.minute != minute)) free = &entry;
  }
  if (free == nullptr) return false;
  *free = {tag, minute, 1};
  return true;
}

}  // namespace vormel
