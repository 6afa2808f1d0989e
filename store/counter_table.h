// The in-memory counters: fixed arrays whose names lie back to back in one buffer, laid out as
// the renderer sees them (abi/render_block.h). The table alone steps through that layout; the
// rest of the service uses the operations below. Values are read and advanced atomically
// (abi/value_slot.h). `lock` orders everything else: image requests, page walks and commit
// passes hold it shared; add, reset and delete hold it alone. `nameIndex` maps every live name to
// its entry (abi/counter_index.h); Append, MarkDeleted and Load change it with the names, so a
// lookup costs the same for every entry.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "abi/counter_index.h"
#include "abi/render_block.h"
#include "abi/value_slot.h"
#include "platform/shared_mutex.h"

namespace vormel {

class ProfileSnapshot;

struct CounterTable {
  // First, so that it lies directly before `names`, where the renderer looks for it.
  CounterIndex nameIndex = {kCounterIndexMagic, 0, names, nameLengths, {}, {}};
  char names[kNamesCapacity] = {};
  std::int32_t values[kMaxCounters] = {};
  std::int32_t committedValues[kMaxCounters] = {};
  std::int32_t nameLengths[kMaxCounters] = {};
  std::int32_t count = 0;
  mutable SharedMutex lock;

  CounterTable() = default;
  // The index points into this object: a table is neither copied nor moved.
  CounterTable(const CounterTable&) = delete;
  CounterTable& operator=(const CounterTable&) = delete;

  // Calls visit(index, name) for every entry in order, deleted ones included (their name
  // begins with a blank).
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    WalkCounterNames(names, nameLengths, count, [&](int index, const char* name, int) {
      visit(index, static_cast<const char*>(name));
      return false;
    });
  }

  // Index of the first entry whose whole name equals `name` byte for byte, or -1. A name of a
  // live entry is found through `nameIndex`; one that begins with a blank (a deleted entry's) by a
  // walk.
  int FindCounter(const char* name) const;
  // Bytes of `names` used by all entries, deleted ones included.
  int NamesUsed() const;
  // Whether Append would take a name of `length` bytes (without its NUL).
  bool HasRoomFor(int length) const;
  // Appends an entry with value 0; false when the table or the names buffer is full.
  bool Append(const char* name);
  // Marks entry i deleted: a blank over its first byte, value and committed value 0.
  void MarkDeleted(int entry);

  // Replaces the table with the keys of section `counter` in `settings`, in file order, and
  // their values. False when the file held more than the table takes; the rest is dropped.
  bool Load(const ProfileSnapshot& settings);

  // The per-entry value operations; every reader and writer of a value goes through these.
  std::int32_t Value(int index) const { return LoadValue(values[index]); }
  void SetValue(int index, std::int32_t value) { StoreValue(values[index], value); }
  std::int32_t Advance(int index) { return AdvanceValue(values[index]); }
  // Adds `delta` to the value, keeping advances made meanwhile (a shared store's pass).
  void AddToValue(int index, std::int64_t delta) { vormel::AddToValue(values[index], delta); }
  std::int32_t CommittedValue(int index) const { return LoadValue(committedValues[index]); }
  void SetCommittedValue(int index, std::int32_t value) {
    StoreValue(committedValues[index], value);
  }

  // A renderer block over this table for one image: `parameters` in, `output` out.
  RenderBlock BlockFor(const char* parameters, unsigned char* output);

 private:
  // Indexes entry i under its name unless it is deleted or an earlier live entry has the name.
  void IndexEntry(int i, int offset);
  // Builds the index afresh from the names (after a delete or a load).
  void RebuildIndex();
};

}  // namespace vormel
