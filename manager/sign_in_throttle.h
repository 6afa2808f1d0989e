// Sign-in throttling for the manager's password: after kFailuresAllowed wrong passwords from
// one client within kWindowMs, that client's sign-ins are refused without the password being
// compared, for kFirstLockMs, doubling with each further lockout up to kLongestLockMs. One
// object per module, in fixed storage of kEntries clients (the longest unseen goes first when
// it is full). All members are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/client_address.h"
#include "platform/lock.h"

namespace vormel {

class SignInThrottle {
 public:
  static constexpr int kFailuresAllowed = 5;
  static constexpr std::int64_t kWindowMs = 60'000;
  static constexpr std::int64_t kFirstLockMs = 60'000;
  static constexpr std::int64_t kLongestLockMs = 3'600'000;
  static constexpr int kEntries = 256;

  // Told once per lockout: the client's address as the request gave it, and the lock's length.
  using LockoutLog = void (*)(std::string_view address, std::int64_t lockMs);

  // The default log writes one line through LogError.
  explicit SignInThrottle(LockoutLog log = nullptr);
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

  // `address` is the request's REMOTE_ADDR: an IPv4 address counts alone, an IPv6 address with
  // its whole /64. Requests without a readable address share one entry. `nowMs` is any
  // monotonic clock in milliseconds, the same for every call.

  // True while the client is locked out: the caller answers as for a wrong password.
  bool Locked(std::string_view address, std::int64_t nowMs);
  // A wrong password from the client; may start a lockout.
  void Failed(std::string_view address, std::int64_t nowMs);
  // The right password: the client's record is forgotten.
  void Succeeded(std::string_view address);

 private:
  struct Entry {
    bool used = false;
    AddressKey key;
    std::int64_t lastSeenMs = 0;
    // Times of the latest wrong passwords since the last lockout, oldest first.
    std::array<std::int64_t, kFailuresAllowed> failures{};
    int failureCount = 0;
    std::int64_t lockedUntilMs = 0;
    int lockouts = 0;
  };

  Entry* Find(const AddressKey& key);
  Entry& Take(const AddressKey& key);

  Lock lock_;
  LockoutLog log_;
  std::array<Entry, kEntries> entries_{};
};

}  // namespace vormel
