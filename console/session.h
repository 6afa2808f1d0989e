// Sign-in sessions of the console, so that no URL carries the password: a token
// "ISSUED.MAC" in a cookie, ISSUED the second it was made (since 1970) and MAC a keyed hash of
// it under a random key of this process (two SipHash-2-4 of 64 bits). A token is good for
// kLifetimeSeconds; a sign-out ends every token made before it. Tokens die with the process,
// and hosts that share a store each have their own key. All members are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "visitor/keyed_hash.h"

namespace vormel {

inline constexpr char kSessionCookieName[] = "vormel_console";

class ConsoleSessions {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 8 * 3600;

  // A key from the system's generator; when it cannot be read no token is ever good (the
  // console then cannot be signed in to, which is safer than a guessable key).
  ConsoleSessions();
  // A fixed key, for tests.
  ConsoleSessions(const HashKey& first, const HashKey& second);
  ConsoleSessions(const ConsoleSessions&) = delete;
  ConsoleSessions& operator=(const ConsoleSessions&) = delete;

  // A token made now; "" when there is no key.
  std::string Issue(std::int64_t nowSeconds) const;
  // Whether `token` was made by Issue of this object, is not older than kLifetimeSeconds, not
  // from the future, and not made before the last SignOut. The MAC is compared in constant
  // time.
  bool Valid(std::string_view token, std::int64_t nowSeconds) const;
  // Every token made up to now stops being good.
  void SignOut(std::int64_t nowSeconds);

 private:
  std::string Mac(std::int64_t issued) const;

  bool keyed_ = false;
  HashKey first_;
  HashKey second_;
  std::atomic<std::int64_t> signedOutAt_{0};
};

// The value of the console's cookie in a Cookie header; "" when it has none.
std::string_view SessionCookie(std::string_view cookieHeader);
// The Set-Cookie header line (with its CRLF) that hands `token` to the browser: HttpOnly,
// SameSite=Strict, Path=/, Secure over TLS, for the token's lifetime; an empty token clears
// the cookie.
std::string SessionCookieField(std::string_view token, bool secure);

}  // namespace vormel
