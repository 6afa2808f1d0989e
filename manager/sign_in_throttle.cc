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

SignInThrottle::SignInThrottle(LockoutLog log, int failuresPerWindow)
    : log_(log ? log : &LogLockout),
      recent_(static_cast<std::size_t>(std::max(failuresPerWindow, 1))) {}

bool SignInThrottle::Paused(std::int64_t nowMs) const {
  if (recentCount_ < recent_.size()) return false;
  return nowMs - recent_[recentNext_] < kWindowMs;  // recentNext_ holds the oldest
}

bool SignInThrottle::Known(const AddressKey& key, std::int64_t nowMs) const {
  // A request without a readable address shares its key with every other such request.
  if (!key.valid()) return false;
  for (const KnownClient& client : known_) {
    if (client.used && client.key == key && nowMs - client.signedInMs < kKnownMs) return true;
  }
  return false;
}

SignInThrottle::Entry* SignInThrottle::Find(const AddressKey& key) {
  for (Entry& entry : entries_) {
    if (entry.used && entry.key == key) return &entry;
  }
  return nullptr;
}

SignInThrottle::Entry* SignInThrottle::Take(const AddressKey& key, std::int64_t nowMs) {
  if (Entry* found = Find(key)) return found;
  // A free place, else the unlocked one seen longest ago: forgetting a locked client would
  // unlock it.
  Entry* place = nullptr;
  for (Entry& entry : entries_) {
    if (!entry.used) {
      place = &entry;
      break;
    }
    if (nowMs >= entry.lockedUntilMs && (!place || entry.lastSeenMs < place->lastSeenMs)) {
      place = &entry;
    }
  }
  if (!place) return nullptr;
  *place = Entry{};
  place->used = true;
  place->key = key;
  return place;
}

bool SignInThrottle::Locked(std::string_view address, std::int64_t nowMs) {
  return LockedForMs(address, nowMs) > 0;
}

std::int64_t SignInThrottle::LockedForMs(std::string_view address, std::int64_t nowMs) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  Entry* entry = Find(key);
  if (entry) entry->lastSeenMs = nowMs;  // a client that keeps trying is not the one to forget
  std::int64_t remaining = entry ? std::max<std::int64_t>(entry->lockedUntilMs - nowMs, 0) : 0;
  // The pause of every client lasts until the oldest failure of the full ring leaves the window.
  if (Paused(nowMs) && !Known(key, nowMs)) {
    remaining = std::max(remaining, recent_[recentNext_] + kWindowMs - nowMs);
  }
  return remaining;
}

bool SignInThrottle::Failed(std::string_view address, std::int64_t nowMs) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  bool began = false;
  recent_[recentNext_] = nowMs;
  recentNext_ = (recentNext_ + 1) % recent_.size();
  recentCount_ = std::min(recentCount_ + 1, recent_.size());
  if (Paused(nowMs) && nowMs >= pausedUntilMs_) {
    pausedUntilMs_ = recent_[recentNext_] + kWindowMs;
    LogError("sign-in paused for %lld s: %d wrong passwords in %lld s from all addresses",
             static_cast<long long>((pausedUntilMs_ - nowMs + 999) / 1000),
             static_cast<int>(recent_.size()), static_cast<long long>(kWindowMs / 1000));
    began = true;
  }
  Entry* place = Take(key, nowMs);
  if (!place) return began;  // every entry locked: only the limit of all clients holds
  Entry& entry = *place;
  entry.lastSeenMs = nowMs;
  if (nowMs < entry.lockedUntilMs) return began;  // compared by a caller that raced the lockout
  if (entry.failureCount == kFailuresAllowed) {
    std::copy(entry.failures.begin() + 1, entry.failures.end(), entry.failures.begin());
    --entry.failureCount;
  }
  entry.failures[static_cast<std::size_t>(entry.failureCount++)] = nowMs;
  if (entry.failureCount < kFailuresAllowed || nowMs - entry.failures[0] > kWindowMs) {
    return began;
  }

  // kFirstLockMs, doubled for each lockout before this one.
  std::int64_t lockMs = kFirstLockMs;
  for (int i = 0; i < entry.lockouts && lockMs < kLongestLockMs; ++i) lockMs *= 2;
  lockMs = std::min(lockMs, kLongestLockMs);
  ++entry.lockouts;
  entry.lockedUntilMs = nowMs + lockMs;
  entry.failureCount = 0;
  log_(address, lockMs);
  return true;
}

void SignInThrottle::Succeeded(std::string_view address, std::int64_t nowMs) {
  const AddressKey key = AddressKeyOf(address);
  std::lock_guard<Lock> guard(lock_);
  if (Entry* entry = Find(key)) *entry = Entry{};
  if (!key.valid()) return;
  // The client's own place, else a free one, else the one that signed in longest ago.
  KnownClient* place = nullptr;
  for (KnownClient& client : known_) {
    if (client.used && client.key == key) place = &client;
  }
  for (KnownClient& client : known_) {
    if (place) break;
    if (!client.used) place = &client;
  }
  if (!place) {
    place = &known_[0];
    for (KnownClient& client : known_) {
      if (client.signedInMs < place->signedInMs) place = &client;
    }
  }
  *place = KnownClient{key, nowMs, true};
}

}  // namespace vormel
