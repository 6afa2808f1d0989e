/*
 * Issues and checks the console's sign-in tokens, and reads and writes the cookie that carries
 * them. Issue writes the second in decimal and appends Mac, which hashes "console:" plus those
 * digits under both keys into 32 hex digits. Valid parses the digits back, checks age and the
 * sign-out mark, then recomputes the MAC and compares it. SignOut only raises signedOutAt_, the
 * one member that changes after construction, and Valid reads it. SessionCookie and
 * SessionCookieField are free helpers that use no ConsoleSessions object.
 */
#include "console/session.h"

#include <charconv>
#include <cstring>

#include "platform/random.h"

namespace vormel {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kMacLength = 32;

void AppendHex(std::string& out, std::uint64_t value) {
  // Sixteen digits, most significant first, zero-padded: 255 gives "00000000000000ff".
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

ConsoleSessions::ConsoleSessions() {
  std::uint64_t key[4] = {};
  // When the generator fails the key stays zero, but with keyed_ false Issue returns "" and Valid
  // refuses everything, so that key never signs a token.
  keyed_ = FillRandom(key, sizeof key);
  first_ = {key[0], key[1]};
  second_ = {key[2], key[3]};
}

ConsoleSessions::ConsoleSessions(const HashKey& first, const HashKey& second)
    : keyed_(true), first_(first), second_(second) {}

std::string ConsoleSessions::Mac(std::int64_t issued) const {
  // "console:" is 8 bytes and any int64 in decimal is at most 20, so 32 bytes are enough; issued
  // 1000 hashes "console:1000", 12 bytes, with no NUL.
  char text[32] = "console:";
  char* end = std::to_chars(text + 8, text + sizeof text, issued).ptr;
  const std::size_t length = static_cast<std::size_t>(end - text);
  std::string mac;
  AppendHex(mac, SipHash24(first_, text, length));
  AppendHex(mac, SipHash24(second_, text, length));
  return mac;
}

std::string ConsoleSessions::Issue(std::int64_t nowSeconds) const {
  if (!keyed_) return {};
  return std::to_string(nowSeconds) + "." + Mac(nowSeconds);
}

bool ConsoleSessions::Valid(std::string_view token, std::int64_t nowSeconds) const {
  if (!keyed_) return false;
  const std::size_t dot = token.find('.');
  // dot == 0 refuses a token with no digits; the MAC part must be exactly two 16-digit hashes.
  if (dot == std::string_view::npos || dot == 0 || token.size() - dot - 1 != kMacLength) {
    return false;
  }
  std::int64_t issued = 0;
  const char* first = token.data();
  const char* last = token.data() + dot;
  const auto parsed = std::from_chars(first, last, issued);
  if (parsed.ec != std::errc() || parsed.ptr != last) return false;
  // Issued 1000 is good through now 29800 and refused at 29801.
  if (issued > nowSeconds || nowSeconds - issued > kLifetimeSeconds) return false;
  // A token made in the very second of a SignOut is refused too, since the test is <=.
  if (issued <= signedOutAt_.load(std::memory_order_relaxed)) return false;
  const std::string expected = Mac(issued);
  // Every byte is compared whatever the first difference: the time tells nothing of the MAC.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < kMacLength; ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ token[dot + 1 + i]);
  }
  return difference == 0;
}

void ConsoleSessions::SignOut(std::int64_t nowSeconds) {
  std::int64_t seen = signedOutAt_.load(std::memory_order_relaxed);
  // The mark only moves forward: if another thread already stored a later second, seen takes it
  // and the loop stops. compare_exchange_weak may fail spuriously, hence the retry.
  while (seen < nowSeconds &&
         !signedOutAt_.compare_exchange_weak(seen, nowSeconds, std::memory_order_relaxed)) {
  }
}

std::string_view SessionCookie(std::string_view cookieHeader) {
  const std::string_view name = kSessionCookieName;
  std::size_t at = 0;
  while (at < cookieHeader.size()) {
    std::size_t end = cookieHeader.find(';', at);
    if (end == std::string_view::npos) end = cookieHeader.size();
    std::string_view pair = cookieHeader.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The name must be followed by '=', so "vormel_consolex=1" is skipped; the first matching pair
    // wins.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      std::string_view value = pair.substr(name.size() + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return value;
    }
    at = end + 1;
  }
  return {};
}

std::string SessionCookieField(std::string_view token, bool secure) {
  std::string field = "Set-Cookie: ";
  field += kSessionCookieName;
  field += '=';
  field += token;
  field += "; Path=/; HttpOnly; SameSite=Strict; Max-Age=";
  // Max-Age=0 makes the browser drop the cookie, which is how an empty token signs out.
  field += token.empty() ? "0" : std::to_string(ConsoleSessions::kLifetimeSeconds);
  if (secure) field += "; Secure";
  field += "\r\n";
  return field;
}

}  // namespace vormel
