/*
 * Turns client address text into a fixed-size AddressKey for per-client bookkeeping. AddressKeyOf
 * strips brackets and a zone suffix, reads text without a colon as dotted IPv4, and reads anything
 * else as IPv6 by splitting at "::" into a head and a tail of groups. An IPv4-mapped IPv6 address
 * gets the same key as its dotted form, and any other IPv6 address keeps only its first four
 * words. Failed parses leave bytes[0] at 0, which valid() reads as no address.
 */
#include "platform/client_address.h"

#include <cstddef>

namespace vormel {

namespace {

// Written by hand: inet_pton is a system library call here and a Winsock one on Windows, and
// the keys only need the address bytes.
bool ParseIpv4(std::string_view text, std::uint8_t* out) {
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    unsigned value = 0;
    std::size_t digits = 0;
    // Each part takes at most three digits, so "0001.2.3.4" stops after "000" and then fails the
    // dot check. A leading zero is read as decimal, so "010" gives 10.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    // Three digits can still exceed a byte: "256" ends the loop with value 256 and is rejected
    // here.
    if (digits == 0 || value > 255) return false;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

// Gives -1 for any character that is not a hex digit, which ParseGroups treats as failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Colon-separated groups of 1 to 4 hex digits into 16-bit words; a dotted IPv4 tail counts as
// two words when allowed. An empty text gives no words.
bool ParseGroups(std::string_view text, bool ipv4_tail, std::uint16_t* words, int& count) {
  count = 0;
  if (text.empty()) return true;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    // Only the last group, which has no colon after it, may be a dotted IPv4 tail, and only when
    // the caller allows one.
    if (colon == std::string_view::npos && ipv4_tail && group.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      // The tail adds two words and so fits only after at most six groups. For example, six groups
      // and a tail give exactly eight words.
      if (count > 6 || !ParseIpv4(group, v4)) return false;
      words[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
      words[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
      return true;
    }
    // An empty group rejects a stray colon, as in "1:" or ":1". A fifth hex digit or a ninth group
    // also fails.
    if (group.empty() || group.size() > 4 || count >= 8) return false;
    unsigned value = 0;
    for (char c : group) {
      int digit = HexDigit(c);
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    words[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool ParseIpv6(std::string_view text, std::uint16_t* words) {
  std::size_t gap = text.find("::");
  std::uint16_t head[8], tail[8];
  int head_count = 0, tail_count = 0;
  if (gap == std::string_view::npos) {
    // Without "::", exactly eight words are needed, where a dotted tail counts as two.
    if (!ParseGroups(text, true, head, head_count) || head_count != 8) return false;
    for (int i = 0; i < 8; ++i) words[i] = head[i];
    return true;
  }
  std::string_view after = text.substr(gap + 2);
  // Only one "::" may stand in an address. "1:::2" passes this check but fails in ParseGroups,
  // because the tail ":2" starts with an empty group.
  if (after.find("::") != std::string_view::npos) return false;
  // The head may not end in IPv4. A total above 7 is rejected because "::" must replace at least
  // one zero word.
  if (!ParseGroups(text.substr(0, gap), false, head, head_count) ||
      !ParseGroups(after, true, tail, tail_count) || head_count + tail_count > 7) {
    return false;
  }
  for (int i = 0; i < 8; ++i) words[i] = 0;
  for (int i = 0; i < head_count; ++i) words[i] = head[i];
  // Tail words are right-aligned. For "2001:db8::1", the head is {2001, db8} and the tail {1},
  // giving 2001 db8 0 0 0 0 0 1.
  for (int i = 0; i < tail_count; ++i) words[8 - tail_count + i] = tail[i];
  return true;
}

}  // namespace

AddressKey AddressKeyOf(std::string_view text) {
  AddressKey key;
  // Brackets are removed only as a pair, so "[::1" is parsed with its bracket and fails.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // Cuts the zone at '%'. When there is no '%', find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('%'));
  if (text.find(':') == std::string_view::npos) {
    // The type byte is set to 4 only when all four parts parsed.
    if (ParseIpv4(text, &key.bytes[1])) key.bytes[0] = 4;
    return key;
  }
  std::uint16_t words[8];
  if (!ParseIpv6(text, words)) return key;
  const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0 &&
                      words[4] == 0 && words[5] == 0xffff;
  if (mapped) {
    key.bytes = {
        4, static_cast<std::uint8_t>(words[6] >> 8), static_cast<std::uint8_t>(words[6] & 0xff),
        static_cast<std::uint8_t>(words[7] >> 8), static_cast<std::uint8_t>(words[7] & 0xff)};
    return key;
  }
  key.bytes[0] = 6;
  // Copies only words 0 to 3, the /64. For "2001:db8::1" the key is 6, 20 01 0d b8 00 00 00 00.
  for (int i = 0; i < 4; ++i) {
    key.bytes[1 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    key.bytes[2 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xff);
  }
  return key;
}

}  // namespace vormel
