/*
 * Keeps counter names back to back in one buffer, each followed by its NUL, with a parallel array
 * of strides (name length plus one) from which every walk finds each name's offset. Alongside them
 * it keeps an open-addressed hash index over the live names. Append, MarkDeleted and Load all edit
 * the names and the index inside an IndexChange, so the generation is odd for exactly that span. A
 * deleted entry keeps its bytes and its stride, so the offsets of later entries never move.
 * BlockFor hands the same arrays to the renderer.
 */
#include "store/counter_table.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/profile.h"
#include "store/decimal.h"

namespace vormel {

static_assert(offsetof(CounterTable, names) == sizeof(CounterIndex),
              "the index lies directly before the names, where the renderer looks for it");

namespace {

// A change of the names and the index between the two: the generation is odd meanwhile, so a
// reader without the lock that overlaps it walks the table instead of trusting the index.
class IndexChange {
 public:
  explicit IndexChange(CounterIndex& index) : generation_(index.generation) {
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Release, so that a reader who sees the generation even again also sees every name, offset and
  // slot written during the change.
  ~IndexChange() { generation_.fetch_add(1, std::memory_order_release); }
  IndexChange(const IndexChange&) = delete;
  IndexChange& operator=(const IndexChange&) = delete;

 private:
  std::atomic_ref<std::uint32_t> generation_;
};

// Release: a reader that loads the word (acquire) also sees the odd generation before it.
void StoreWord(std::uint32_t& word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

void CounterTable::IndexEntry(int i, int offset) {
  const char* name = names + offset;
  if (name[0] == ' ') return;
  // The stride counts the NUL, so a stride of 4 gives a 3-byte name.
  const std::size_t length = static_cast<std::size_t>(nameLengths[i] - 1);
  // The offset is published before the slot that refers to it, so a reader that finds the slot
  // also finds a valid offset.
  std::atomic_ref<std::int32_t>(nameIndex.offsets[i]).store(offset, std::memory_order_release);
  const std::uint32_t hash = HashCounterName(name, length);
  // Linear probing from the hash's home slot; an empty slot holds 0.
  for (std::uint32_t probe = 0; probe < kCounterIndexSlots; ++probe) {
    std::uint32_t& slot = nameIndex.slots[(hash + probe) % kCounterIndexSlots];
    if (slot == 0) {
      // The high bits keep part of the hash and the low bits keep the entry plus one, so entry 0
      // is stored as 1 and never looks like an empty slot.
      StoreWord(slot, (hash & ~kCounterIndexEntryBits) | static_cast<std::uint32_t>(i + 1));
      return;
    }
    const int other = static_cast<int>(slot & kCounterIndexEntryBits) - 1;
    // A slot is a match only if the hash bits, the strides and the name bytes all agree.
    if ((slot & ~kCounterIndexEntryBits) == (hash & ~kCounterIndexEntryBits) &&
        nameLengths[other] == nameLengths[i] &&
        std::memcmp(names + nameIndex.offsets[other], name, length) == 0) {
      return;  // the first entry of the name keeps it
    }
  }
}

void CounterTable::RebuildIndex() {
  // Clears every slot first, so the walk below indexes the entries in order and the first live
  // entry of each name wins.
  for (std::uint32_t& slot : nameIndex.slots) StoreWord(slot, 0);
  int offset = 0;
  WalkCounterNames(names, nameLengths, count, [&](int i, const char*, int stride) {
    IndexEntry(i, offset);
    offset += stride;
    return false;
  });
}

int CounterTable::FindCounter(const char* name) const {
  // Deleted names begin with a blank and are never indexed, so the index is skipped for them.
  if (name[0] != ' ') {
    const int found = FindIndexedCounter(&nameIndex, names, nameLengths, name, std::strlen(name));
    if (found != kIndexUnsure) return found;
  }
  // The walk returns the first entry for which the lambda returns true.
  return WalkCounterNames(names, nameLengths, count, [&](int, const char* entry, int) {
    return std::strcmp(entry, name) == 0;
  });
}

int CounterTable::NamesUsed() const {
  int used = 0;
  // Walks every entry, so each call costs time in proportion to count.
  WalkCounterNames(names, nameLengths, count, [&](int, const char*, int stride) {
    used += stride;
    return false;
  });
  return used;
}

bool CounterTable::HasRoomFor(int length) const {
  // The +1 is the NUL; with 100 bytes used, a 10-byte name needs 111 bytes of capacity.
  return count < kMaxCounters && NamesUsed() + length + 1 <= kNamesCapacity;
}

bool CounterTable::Append(const char* name) {
  // These checks come before IndexChange, so a refused append never bumps the generation.
  if (count >= kMaxCounters) return false;
  const int length = static_cast<int>(std::strlen(name));
  const int offset = NamesUsed();
  if (length == 0 || offset + length + 1 > kNamesCapacity) return false;
  IndexChange change(nameIndex);
  std::memcpy(names + offset, name, static_cast<std::size_t>(length) + 1);
  nameLengths[count] = length + 1;
  StoreValue(values[count], 0);
  committedValues[count] = 0;
  // count goes up last, after the name, stride, value and index are in place, so a walk bounded by
  // count never reaches a half-written entry.
  IndexEntry(count, offset);
  ++count;
  return true;
}

void CounterTable::MarkDeleted(int entry) {
  IndexChange change(nameIndex);
  WalkCounterNames(names, nameLengths, count, [&](int i, const char* name, int) {
    if (i != entry) return false;
    // Writes through the table's own writable buffer at the name's offset.
    names[name - names] = ' ';
    return true;
  });
  committedValues[entry] = 0;
  StoreValue(values[entry], 0);
  // A later live entry of the same name (a settings file may list one twice) takes over.
  RebuildIndex();
}

bool CounterTable::Load(const ProfileSnapshot& settings) {
  IndexChange change(nameIndex);
  // Zeroing the whole names buffer leaves the key list ending in an empty name, which is where the
  // loop below stops.
  std::memset(values, 0, sizeof values);
  std::memset(nameLengths, 0, sizeof nameLengths);
  std::memset(names, 0, sizeof names);

  std::size_t listed = settings.GetString("counter", nullptr, "", names, sizeof names);
  // A full buffer may have cut the last name short; such a name is dropped below.
  const bool maybeCut = listed + 2 >= sizeof names;

  int i = 0;
  int offset = 0;
  bool dropped = false;
  while (offset < kNamesCapacity && names[offset] != '\0') {
    char* name = names + offset;
    const int length = static_cast<int>(std::strlen(name));
    // A name is last when the byte after its NUL is also NUL or the buffer ends.
    const bool last = offset + length + 1 >= kNamesCapacity || name[length + 1] == '\0';
    char value[256];
    static constexpr char kMissing[] = "\x01";
    settings.GetString("counter", name, kMissing, value, sizeof value);
    // A cut name has no key of its own in the file, so its lookup returns kMissing; the check
    // applies only to the last name of a possibly cut list.
    const bool cutName = last && maybeCut && std::strcmp(value, kMissing) == 0;
    if (i == kMaxCounters || cutName) {
      dropped = true;
      // Zeroes the rest of the buffer, so later walks and NamesUsed stop at this name.
      std::memset(name, 0, static_cast<std::size_t>(kNamesCapacity - offset));
      break;
    }
    values[i] = std::strcmp(value, kMissing) == 0 ? 0 : ParseDecimal(value);
    nameLengths[i] = length + 1;
    offset += length + 1;
    ++i;
  }
  count = i;
  // The committed values equal the loaded ones, so the first commit pass finds nothing pending.
  std::memcpy(committedValues, values, sizeof values);
  RebuildIndex();
  return !dropped;
}

RenderBlock CounterTable::BlockFor(const char* parameters, unsigned char* output) {
  RenderBlock block{};
  block.parameters = parameters;
  block.names = names;
  block.values = values;
  block.nameLengths = nameLengths;
  // The index is passed as its address in integer form.
  block.index = reinterpret_cast<std::uintptr_t>(&nameIndex);
  block.zero = 0;
  block.output = output;
  return block;
}

}  // namespace vormel
