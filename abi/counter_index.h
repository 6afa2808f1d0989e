// A name index over the counter table, so that finding a counter costs the same for the last
// entry as for the first. The table keeps it directly before its names and changes it together
// with them (store/counter_table); the renderer receives its address in RenderBlock::index and
// takes it only where that address lies just before the block's names (IndexOfBlock), so a
// caller that leaves the word undefined, as callers may, is never misread. Headers only: Vormel
// and Kandri both compile it, so its layout is part of the contract between the two binaries.
//
// The index is a hint checked on every use, never trusted: a hit is confirmed against the
// table's own names and name lengths, and a generation (odd while the owner changes the index,
// raised by two for every change) tells a reader that raced a change to walk the table instead.
// The owner writes under its exclusive lock; readers may run without any lock: the owner
// stores the index's words with release, readers load them with acquire, so a reader that sees
// any word of a change also sees the generation that change raised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/render_block.h"

namespace vormel {

// Open addressing over a power of two, at most half full.
inline constexpr int kCounterIndexSlots = 2048;
inline constexpr std::uint32_t kCounterIndexMagic = 0x56434958u;  // "VCIX"
// A slot holds entry + 1 in its low bits (0: empty) and the top of the name's hash above them.
inline constexpr std::uint32_t kCounterIndexEntryBits = 0x3FFu;
static_assert(kMaxCounters < static_cast<int>(kCounterIndexEntryBits), "entry + 1 fits");
static_assert(kCounterIndexSlots >= 2 * kMaxCounters &&
                  (kCounterIndexSlots & (kCounterIndexSlots - 1)) == 0,
              "a power of two, at most half full");

struct CounterIndex {
  std::uint32_t magic;       // kCounterIndexMagic
  std::uint32_t generation;  // even when the index is whole; read and written atomically
  const char* names;         // the table it indexes: a block for another table walks
  const std::int32_t* nameLengths;
  std::int32_t offsets[kMaxCounters];       // where entry i's name starts in names
  std::uint32_t slots[kCounterIndexSlots];  // the live entries, each under its first name
};

// FNV-1a over the name's bytes.
inline std::uint32_t HashCounterName(const char* name, std::size_t length) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
  }
  return hash;
}

namespace counter_index_detail {

template <typename T>
T Load(const T& word, std::memory_order order = std::memory_order_acquire) {
  // atomic_ref needs a mutable object; the word is one, only this view of it is const.
  return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}

}  // namespace counter_index_detail

// The index that the block offers, or nullptr: only one that lies directly before the names,
// as the table keeps it, and that belongs to this table.
inline const CounterIndex* IndexOfBlock(const RenderBlock& block) {
  if (block.names == nullptr || block.index == 0 ||
      block.index + sizeof(CounterIndex) != reinterpret_cast<std::uintptr_t>(block.names)) {
    return nullptr;
  }
  // The address is the word's; reached from the names, as the table lays them out.
  const auto* index = reinterpret_cast<const CounterIndex*>(block.names - sizeof(CounterIndex));
  if (index->magic != kCounterIndexMagic || index->names != block.names ||
      index->nameLengths != block.nameLengths) {
    return nullptr;
  }
  return index;
}

// What FindIndexedCounter found out.
inline constexpr int kIndexNoEntry = -1;  // the index is whole and no live entry has the name
inline constexpr int kIndexUnsure = -2;   // no usable index, or it changed meanwhile: walk

// The first live entry named `name` (`length` bytes, followed by its NUL) in the table of
// names and nameLengths, as far as `index` can tell; see the results above.
inline int FindIndexedCounter(const CounterIndex* index, const char* names,
                              const std::int32_t* nameLengths, const char* name,
                              std::size_t length) {
  using counter_index_detail::Load;
  if (index == nullptr || index->magic != kCounterIndexMagic || index->names != names ||
      index->nameLengths != nameLengths || length == 0 ||
      length >= static_cast<std::size_t>(kNamesCapacity)) {
    return kIndexUnsure;
  }
  const std::uint32_t before = Load(index->generation, std::memory_order_acquire);
  if (before % 2 != 0) return kIndexUnsure;

  const std::uint32_t hash = HashCounterName(name, length);
  const std::uint32_t tag = hash & ~kCounterIndexEntryBits;
  int found = kIndexNoEntry;
  for (std::uint32_t probe = 0; probe < kCounterIndexSlots; ++probe) {
    const std::uint32_t slot = Load(index->slots[(hash + probe) % kCounterIndexSlots]);
    if (slot == 0) break;
    if ((slot & ~kCounterIndexEntryBits) != tag) continue;
    const int entry = static_cast<int>(slot & kCounterIndexEntryBits) - 1;
    if (entry < 0 || entry >= kMaxCounters) return kIndexUnsure;
    const std::int32_t offset = Load(index->offsets[entry]);
    // Confirmed by the table itself: the entry's stride and its bytes, NUL included.
    if (offset < 0 || static_cast<std::size_t>(offset) + length + 1 > kNamesCapacity ||
        nameLengths[entry] != static_cast<std::int32_t>(length + 1) ||
        std::memcmp(names + offset, name, length + 1) != 0) {
      continue;
    }
    found = entry;
    break;
  }
  return Load(index->generation, std::memory_order_relaxed) == before ? found : kIndexUnsure;
}

}  // namespace vormel
