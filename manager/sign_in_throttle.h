// Sign-in throttling for the manager's password: after kFailuresAllowed wrong passwords from
// one client within kWindowMs, that client's sign-ins are refused without the password being
// compared, for kFirstLockMs, doubling with each further lockout up to kLongestLockMs. Across
// all clients, once kFailuresPerWindow wrong passwords fall within kWindowMs, every sign-in is
// refused uncompared until the oldest of them is kWindowMs old, so guessing from many addresses
// gets no further than that many guesses a minute; a client that gave the right password within
// kKnownMs (kKnownEntries of them, the latest) is not paused, so a distributed guess cannot lock
// out an administrator who has signed in before. One object per module, in fixed storage of
// kEntries clients: when it is full the unlocked client seen longest ago goes first, a locked
// one never (a new client then has only the limit of all clients). All members are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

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
  static constexpr int kFailuresPerWindow = 30;
  static constexpr int kKnownEntries = 16;
  static constexpr std::int64_t kKnownMs = std::int64_t{30} * 24 * 3'600'000;

  // Told once per lockout: the client's address as the request gave it, and the lock's length.
  using LockoutLog = void (*)(std::string_view address, std::int64_t lockMs);

  // The default log writes one line through LogError. failuresPerWindow: the limit of all
  // clients (tests of the table lift it); a pause it starts is logged through LogError.
  explicit SignInThrottle(LockoutLog log = nullptr, int failuresPerWindow = kFailuresPerWindow);
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

  // `address` is the request's REMOTE_ADDR: an IPv4 address counts alone, an IPv6 address with
  // its whole /64. Requests without a readable address share one entry. `nowMs` is any
  // monotonic clock in milliseconds, the same for every call.

  // True while the client is locked out, or every client is: the caller answers as for a wrong
  // password.
  bool Locked(std::string_view address, std::int64_t nowMs);
  // How long the client's sign-ins stay refused uncompared, in milliseconds: 0 when Locked
  // would answer false, else the time until it answers false (for a Retry-After, or a page that
  // says how long to wait).
  std::int64_t LockedForMs(std::string_view address, std::int64_t nowMs);
  // A wrong password from the client; true when it started a lockout of the client or a pause
  // of every client.
  bool Failed(std::string_view address, std::int64_t nowMs);
  // The right password: the client's record is forgotten, and the client is known (the pause
  // of every client passes it by) for kKnownMs.
  void Succeeded(std::string_view address, std::int64_t nowMs);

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
  // The client's entry, made when it has none; null when every entry is locked.
  Entry* Take(const AddressKey& key, std::int64_t nowMs);
  // Whether the latest failures of all clients fill the limit within kWindowMs.
  bool Paused(std::int64_t nowMs) const;
  bool Known(const AddressKey& key, std::int64_t nowMs) const;

  struct KnownClient {
    AddressKey key;
    std::int64_t signedInMs = 0;
    bool used = false;
  };

  Lock lock_;
  LockoutLog log_;
  std::array<Entry, kEntries> entries_{};
  std::array<KnownClient, kKnownEntries> known_{};
  // The times of the latest wrong passwords of all clients, a ring of the limit's size.
  std::vector<std::int64_t> recent_;
  std::size_t recentNext_ = 0;
  std::size_t recentCount_ = 0;
  std::int64_t pausedUntilMs_ = 0;
};

}  // namespace vormel
