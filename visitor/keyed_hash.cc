// Written here rather than taken from a library: the Windows DLLs need it as well, and no
// Debian package offers SipHash for the mingw-w64 build (Boost has it only from 1.86 on).
#include "visitor/keyed_hash.h"

namespace vormel {
namespace {

constexpr std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void Round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(const HashKey& key)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL) {}

void SipHasher::Compress(std::uint64_t word) {
  v3_ ^= word;
  Round(v0_, v1_, v2_, v3_);
  Round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void SipHasher::Add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t i = 0;
  // Whole words straight from the input while nothing is pending.
  if (total_ % 8 == 0) {
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word = 0;
      for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i + static_cast<std::size_t>(b)];
      Compress(word);
      total_ += 8;
    }
  }
  for (; i < size; ++i) {
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * (total_ % 8));
    ++total_;
    if (total_ % 8 == 0) {
      Compress(tail_);
      tail_ = 0;
    }
  }
}

std::uint64_t SipHasher::Finish() {
  Compress(tail_ | (static_cast<std::uint64_t>(total_ & 0xFF) << 56));
  v2_ ^= 0xFF;
  for (int i = 0; i < 4; ++i) Round(v0_, v1_, v2_, v3_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

std::uint64_t SipHash24(const HashKey& key, const void* data, std::size_t size) {
  SipHasher hasher(key);
  hasher.Add(data, size);
  return hasher.Finish();
}

}  // namespace vormel
