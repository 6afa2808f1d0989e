#include "console/results.h"

#include <charconv>
#include <mutex>

#include "platform/random.h"

namespace vormel {

ResultBoard::ResultBoard() {
  // Without the generator ids are only a count: they name results, they guard nothing.
  if (!FillRandom(&salt_, sizeof salt_)) salt_ = 0;
}

std::string ResultBoard::Post(ConsoleResult result) {
  std::lock_guard<Lock> guard(lock_);
  // A distinct, unguessable-enough id: the count mixed with the salt (odd multiplier, so ids
  // never repeat within 2^64 posts); 0 is never used, it marks an empty slot.
  std::uint64_t id = 0;
  while (id == 0) id = (++counter_ * 0x9E3779B97F4A7C15ull) ^ salt_;
  slots_[next_] = {id, std::move(result)};
  next_ = (next_ + 1) % kSlots;
  char text[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) text[i] = kHex[(id >> (60 - 4 * i)) & 0xF];
  return std::string(text, 16);
}

bool ResultBoard::Find(std::string_view id, ConsoleResult& result) {
  if (id.size() != 16) return false;
  std::uint64_t wanted = 0;
  const auto parsed = std::from_chars(id.data(), id.data() + id.size(), wanted, 16);
  if (parsed.ec != std::errc() || parsed.ptr != id.data() + id.size() || wanted == 0) return false;
  std::lock_guard<Lock> guard(lock_);
  for (const Slot& slot : slots_) {
    if (slot.id == wanted) {
      result = slot.result;
      return true;
    }
  }
  return false;
}

}  // namespace vormel
