#include "manager/sign_in_throttle.h"

#include <algorithm>
#include <mutex>

#include "platform/log.h"

namespace vormel {

namespace {

void LogLockout(std::string_view address, std::int64_t lockMs) {
  const int shown = static_cast<int>(std::min<std::size_t>(address.size(), 64));
  LogError("sign-in locked for %lld s: %d wrong passwords from %.*s%s",
           static_cast<long long>(lockMs / 1000), SignInThrottle::kFailuresAllowed, shown,
           address.data(), address.find(':') != std::string_view::npos ? " (its /64)" : "");
}

}  // namespace

SignInThrottle::SignInThrottle(LockoutLog log) : log_(log ? log : &LogLockout) {}

SignInThrottle::Entry* SignInThrottle::Find(const AddressKey& key) {
  for (Entry& entry : entries_) {
    if (entry.used && entry.key == key) return &entry;
  }
  return nullptr;
}

SignInThrottle::Entry& SignInThrottle::Take(const AddressKey& key) {
  if (Entry* found = Find(key)) return *found;
  // A free place, else the one seen longest ago.
  Entry* place = &entries_[0];
  for (Entry& entry : entries_) {
    if (!entry.used) {
      place = &entry;
      break;
    }
    if (entry.lastSeenMs < place->lastSeenMs) place = &entry;
  }
  *place = Entry{};
  place->used = true;
  place->key = key;
  return *place;
}

bool SignInThrottle::Locked(std::string_view address, std::int64_t nowMs) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  Entry* entry = Find(key);
  if (!entry) return false;
  entry->lastSeenMs = nowMs;  // a client that keeps trying is not the one to forget
  return nowMs < entry->lockedUntilMs;
}

void SignInThrottle::Failed(std::string_view address, std::int64_t nowMs) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  Entry& entry = Take(key);
  entry.lastSeenMs = nowMs;
  if (nowMs < entry.lockedUntilMs) return;  // compared by a caller that raced the lockout
  if (entry.failureCount == kFailuresAllowed) {
    std::copy(entry.failures.begin() + 1, entry.failures.end(), entry.failures.begin());
    --entry.failureCount;
  }
  entry.failures[static_cast<std::size_t>(entry.failureCount++)] = nowMs;
  if (entry.failureCount < kFailuresAllowed || nowMs - entry.failures[0] > kWindowMs) return;

  // kFirstLockMs, doubled for each lockout before this one.
  std::int64_t lockMs = kFirstLockMs;
  for (int i = 0; i < entry.lockouts && lockMs < kLongestLockMs; ++i) lockMs *= 2;
  lockMs = std::min(lockMs, kLongestLockMs);
  ++entry.lockouts;
  entry.lockedUntilMs = nowMs + lockMs;
  entry.failureCount = 0;
  log_(address, lockMs);
}

void SignInThrottle::Succeeded(std::string_view address) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  if (Entry* entry = Find(key)) *entry = Entry{};
}

}  // namespace vormel
