// SipHash-2-4, the keyed hash that names a visitor without keeping what it was made from.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vormel {

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Incremental SipHash-2-4 over the bytes given to Add, in order; Finish may be called once.
class SipHasher {
 public:
  explicit SipHasher(const HashKey& key);
  void Add(const void* data, std::size_t size);
  std::uint64_t Finish();

 private:
  void Compress(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
  std::size_t total_ = 0;   // bytes added so far
};

// SipHash-2-4 of one byte string.
std::uint64_t SipHash24(const HashKey& key, const void* data, std::size_t size);

}  // namespace vormel
