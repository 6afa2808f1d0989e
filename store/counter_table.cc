#include "store/counter_table.h"

#include <cstring>

#include "platform/profile.h"
#include "store/decimal.h"

namespace vormel {

int CounterTable::FindCounter(const char* name) const {
  return WalkCounterNames(names, nameLengths, count, [&](int, const char* entry, int) {
    return std::strcmp(entry, name) == 0;
  });
}

int CounterTable::NamesUsed() const {
  int used = 0;
  WalkCounterNames(names, nameLengths, count, [&](int, const char*, int stride) {
    used += stride;
    return false;
  });
  return used;
}

bool CounterTable::HasRoomFor(int length) const {
  return count < kMaxCounters && NamesUsed() + length + 1 <= kNamesCapacity;
}

bool CounterTable::Append(const char* name) {
  if (count >= kMaxCounters) return false;
  const int length = static_cast<int>(std::strlen(name));
  const int offset = NamesUsed();
  if (length == 0 || offset + length + 1 > kNamesCapacity) return false;
  std::memcpy(names + offset, name, static_cast<std::size_t>(length) + 1);
  nameLengths[count] = length + 1;
  StoreValue(values[count], 0);
  committedValues[count] = 0;
  ++count;
  return true;
}

void CounterTable::MarkDeleted(int index) {
  WalkCounterNames(names, nameLengths, count, [&](int i, const char* entry, int) {
    if (i != index) return false;
    names[entry - names] = ' ';
    return true;
  });
  committedValues[index] = 0;
  StoreValue(values[index], 0);
}

bool CounterTable::Load(const ProfileSnapshot& settings) {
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
    const bool last = offset + length + 1 >= kNamesCapacity || name[length + 1] == '\0';
    char value[256];
    static constexpr char kMissing[] = "\x01";
    settings.GetString("counter", name, kMissing, value, sizeof value);
    const bool cutName = last && maybeCut && std::strcmp(value, kMissing) == 0;
    if (i == kMaxCounters || cutName) {
      dropped = true;
      std::memset(name, 0, static_cast<std::size_t>(kNamesCapacity - offset));
      break;
    }
    values[i] = std::strcmp(value, kMissing) == 0 ? 0 : ParseDecimal(value);
    nameLengths[i] = length + 1;
    offset += length + 1;
    ++i;
  }
  count = i;
  std::memcpy(committedValues, values, sizeof values);
  return !dropped;
}

RenderBlock CounterTable::BlockFor(const char* parameters, unsigned char* output) {
  RenderBlock block{};
  block.parameters = parameters;
  block.names = names;
  block.values = values;
  block.nameLengths = nameLengths;
  block.zero = 0;
  block.output = output;
  return block;
}

}  // namespace vormel
