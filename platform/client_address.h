// Client addresses as keys for per-client bookkeeping: an IPv4 address stands for itself, an
// IPv6 address for its /64 (one subscriber gets a whole /64, so counting single IPv6 addresses
// would let one client rotate through millions). Pure text parsing, no system call; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vormel {

struct AddressKey {
  // [0] is 4 or 6 (0: no address); then the 4 IPv4 bytes or the first 8 IPv6 bytes.
  std::array<std::uint8_t, 9> bytes{};

  bool valid() const { return bytes[0] != 0; }
  friend bool operator==(const AddressKey&, const AddressKey&) = default;
};

// Parses dotted IPv4 ("192.0.2.1") or IPv6 text ("2001:db8::1", "::ffff:192.0.2.1", with an
// optional "%zone" or surrounding brackets). An IPv4-mapped IPv6 address gives the IPv4 key.
// Text that is neither gives a key that is not valid.
AddressKey AddressKeyOf(std::string_view text);

// The address that names a request's client: `remoteAddr`, unless `trusted(remoteAddr)` says it
// is a proxy in front; then the right-most address of `forwardedFor` (X-Forwarded-For, its
// field lines joined in order by commas) that `trusted` does not name, since the ones left of it
// are whatever the client chose to send. `remoteAddr` when the field names no other address.
template <class Trusted>
std::string_view ForwardedClientAddress(std::string_view remoteAddr, std::string_view forwardedFor,
                                        const Trusted& trusted) {
  if (!trusted(remoteAddr)) return remoteAddr;
  while (!forwardedFor.empty()) {
    const std::size_t comma = forwardedFor.rfind(',');
    std::string_view hop =
        comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t')) hop.remove_prefix(1);
    while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t')) hop.remove_suffix(1);
    if (!hop.empty() && !trusted(hop)) return hop;
    if (comma == std::string_view::npos) break;
    forwardedFor = forwardedFor.substr(0, comma);
  }
  return remoteAddr;
}

}  // namespace vormel
