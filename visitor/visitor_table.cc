#include "visitor/visitor_table.h"

#include <algorithm>
#include <mutex>

#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/random.h"

namespace vormel {
namespace {

std::size_t BucketCount(std::size_t capacity) {
  // At least twice the entries, a power of two: chains stay short and a mask picks the bucket.
  std::size_t count = 1;
  while (count < 2 * capacity) count *= 2;
  return count;
}

}  // namespace

bool RandomHashKey(HashKey& key) {
  unsigned char bytes[16];
  if (!FillRandom(bytes, sizeof bytes)) return false;
  key = {};
  for (int i = 0; i < 8; ++i) {
    key.k0 = (key.k0 << 8) | bytes[i];
    key.k1 = (key.k1 << 8) | bytes[8 + i];
  }
  return true;
}

VisitorTable::VisitorTable(std::uint32_t windowSeconds, std::size_t capacity, KeySource keySource)
    : windowMs_(static_cast<std::uint32_t>(
          std::min<std::int64_t>(windowSeconds, kVisitorKeyMilliseconds / 1000) * 1000)),
      capacity_(capacity == 0 ? 1 : capacity),
      bucketMask_(BucketCount(capacity_) - 1),
      keySource_(keySource),
      entries_(std::make_unique<Entry[]>(capacity_)),
      buckets_(std::make_unique<std::uint32_t[]>(bucketMask_ + 1)) {
  for (std::size_t i = 0; i <= bucketMask_; ++i) buckets_[i] = kNone;
}

bool VisitorTable::RenewKeyIfDue(std::int64_t nowMs) {
  if (keyed_ && nowMs - keyMadeAt_ < kVisitorKeyMilliseconds && nowMs >= keyMadeAt_) {
    return true;
  }
  HashKey fresh;
  if (!keySource_(fresh)) {
    if (keyed_ && nowMs >= origin_ && nowMs - origin_ < kMaxAge) {
      // Keep the old key and what it remembers for another day rather than lose the window.
      keyMadeAt_ = nowMs;
      LogError("no random key for the visitor table; the old one is kept");
      return true;
    }
    if (!warnedNoKey_) {
      warnedNoKey_ = true;
      LogError("no random key for the visitor table; every hit counts until there is one");
    }
    return false;
  }
  // Hashes under the old key mean nothing under the new one: start afresh.
  key_ = fresh;
  keyed_ = true;
  keyMadeAt_ = nowMs;
  origin_ = nowMs;
  for (std::size_t i = 0; i < capacity_; ++i) entries_[i] = Entry{};
  for (std::size_t i = 0; i <= bucketMask_; ++i) buckets_[i] = kNone;
  cursor_ = 0;
  used_ = 0;
  return true;
}

void VisitorTable::Forget(std::uint32_t slot) {
  Entry& entry = entries_[slot];
  std::uint32_t* link = &buckets_[entry.tag & bucketMask_];
  while (*link != slot) link = &entries_[*link].next;
  *link = entry.next;
  entry = Entry{};
  --used_;
}

bool VisitorTable::ShouldCount(std::string_view address, std::string_view userAgent,
                               std::string_view counter, std::int64_t nowMs) {
  std::lock_guard<Lock> guard(lock_);
  if (!RenewKeyIfDue(nowMs)) return true;

  // Each part ends with a NUL, which none of them holds, so ("ab","c") and ("a","bc") differ.
  static constexpr char kEnd = '\0';
  SipHasher hasher(key_);
  // One visitor per client key (an IPv6 /64, as the sign-in throttle and the host's connection
  // bound count); text that is no address stands for itself.
  const AddressKey client = AddressKeyOf(address);
  if (client.valid()) {
    hasher.Add(client.bytes.data(), client.bytes.size());
  } else {
    hasher.Add(address.data(), address.size());
  }
  hasher.Add(&kEnd, 1);
  hasher.Add(userAgent.data(), userAgent.size());
  hasher.Add(&kEnd, 1);
  hasher.Add(counter.data(), counter.size());
  std::uint64_t tag = hasher.Finish();
  if (tag == 0) tag = 1;  // 0 marks a free slot

  const auto now = static_cast<std::uint32_t>(nowMs - origin_);
  const std::size_t bucket = tag & bucketMask_;
  for (std::uint32_t i = buckets_[bucket]; i != kNone; i = entries_[i].next) {
    if (entries_[i].tag != tag) continue;
    if (now - entries_[i].countedAt < windowMs_) return false;
    // Counted again: it moves to the young end, so the oldest-first order stays true.
    Forget(i);
    break;
  }

  if (entries_[cursor_].tag != 0) Forget(cursor_);
  Entry& entry = entries_[cursor_];
  entry.tag = tag;
  entry.countedAt = now;
  entry.next = buckets_[bucket];
  buckets_[bucket] = cursor_;
  ++used_;
  cursor_ = static_cast<std::uint32_t>((cursor_ + 1) % capacity_);
  return true;
}

std::size_t VisitorTable::size() const {
  std::lock_guard<Lock> guard(lock_);
  return used_;
}

}  // namespace vormel
