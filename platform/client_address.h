// Client addresses as keys for per-client bookkeeping: an IPv4 address stands for itself, an
// IPv6 address for its /64 (one subscriber gets a whole /64, so counting single IPv6 addresses
// would let one client rotate through millions). Pure text parsing, no system call; thread-safe.
#pragma once

#include <array>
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

}  // namespace vormel
