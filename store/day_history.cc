/*
 * Tracks per-counter hit counts by calendar day and maps instants to day numbers in either a
 * fixed-offset zone or the system's local time. The hits form a ring of days_ slots per counter.
 * slotDays_ records which day each slot holds, so a stale slot reads as 0 instead of as an older
 * day's hits. Roll moves the newest day forward and clears the slots it reuses; Hits, Add and Set
 * touch only days the ring still holds.
 */
#include "store/day_history.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "abi/render_block.h"
#include "exchange/day_date.h"
#include "platform/local_time.h"

namespace vormel {

bool ParseDayZone(const char* text, DayZone& zone) {
  if (text == nullptr || (text[0] != '+' && text[0] != '-')) return false;
  int digits[4];
  for (int k = 0; k < 4; ++k) {
    const char c = text[k + 1];
    if (c < '0' || c > '9') return false;
    digits[k] = c - '0';
  }
  // Exactly five characters: for example, "+0530" gives 330 minutes and "-0100" gives -60.
  if (text[5] != '\0') return false;
  const int hours = digits[0] * 10 + digits[1];
  const int minutes = digits[2] * 10 + digits[3];
  if (hours > 14 || minutes > 59) return false;
  zone.fixed = true;
  zone.offsetMinutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

std::int32_t DayOf(std::int64_t unixSeconds, const DayZone& zone) {
  // If local time cannot be read, this falls through to offsetMinutes, which is 0 for a zone that
  // was never parsed.
  if (!zone.fixed) {
    std::tm local{};
    if (LocalTime(static_cast<std::time_t>(unixSeconds), local)) {
      return DayFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
  }
  const std::int64_t seconds = unixSeconds + std::int64_t{zone.offsetMinutes} * 60;
  // Floor division, so instants before 1970 fall on the day before.
  const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  return static_cast<std::int32_t>(day);
}

std::int64_t SystemWallClock() { return static_cast<std::int64_t>(WallClockNow()); }

// The lowest int32 marks "not yet rolled" in today_ and "holds no day" in every slot.
DayHistory::DayHistory(int days)
    : days_(std::clamp(days, 1, kMaxHistoryDays)),
      today_(std::numeric_limits<std::int32_t>::min()),
      slotDays_(new std::atomic<std::int32_t>[static_cast<std::size_t>(days_)]),
      hits_(new std::atomic<std::uint32_t>[static_cast<std::size_t>(days_) * kMaxCounters]) {
  for (int s = 0; s < days_; ++s) {
    slotDays_[s].store(std::numeric_limits<std::int32_t>::min(), std::memory_order_relaxed);
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(days_) * kMaxCounters; ++k) {
    hits_[k].store(0, std::memory_order_relaxed);
  }
}

std::size_t DayHistory::Slot(std::int32_t day) const {
  // % can be negative: with 7 days, day -1 gives -1 and is mapped to slot 6.
  const std::int32_t slot = day % days_;
  return static_cast<std::size_t>(slot < 0 ? slot + days_ : slot);
}

bool DayHistory::Holds(std::int32_t day) const {
  return slotDays_[Slot(day)].load(std::memory_order_relaxed) == day;
}

void DayHistory::Roll(std::int32_t day) {
  const std::int32_t current = today();
  if (current != std::numeric_limits<std::int32_t>::min() && day <= current) return;
  // Only the days that enter the ring need clearing, and never more than the ring holds.
  const std::int64_t first =
      current == std::numeric_limits<std::int32_t>::min()
          ? std::int64_t{day} - days_ + 1
          : std::max<std::int64_t>(std::int64_t{current} + 1, std::int64_t{day} - days_ + 1);
  for (std::int64_t d = first; d <= day; ++d) {
    const auto entering = static_cast<std::int32_t>(d);
    const std::size_t slot = Slot(entering);
    for (int entry = 0; entry < kMaxCounters; ++entry) {
      // Each entry's days are contiguous, at entry * days + slot.
      hits_[static_cast<std::size_t>(entry) * days_ + slot].store(0, std::memory_order_relaxed);
    }
    slotDays_[slot].store(entering, std::memory_order_relaxed);
  }
  // Stored after the slots, once each of them holds its new day.
  today_.store(day, std::memory_order_relaxed);
}

std::uint32_t DayHistory::Hits(int entry, std::int32_t day) const {
  if (entry < 0 || entry >= kMaxCounters || !Holds(day)) return 0;
  return hits_[static_cast<std::size_t>(entry) * days_ + Slot(day)].load(std::memory_order_relaxed);
}

void DayHistory::Add(int entry, std::int32_t day, std::uint32_t hits) {
  if (entry < 0 || entry >= kMaxCounters || !Holds(day)) return;
  std::atomic<std::uint32_t>& cell = hits_[static_cast<std::size_t>(entry) * days_ + Slot(day)];
  const std::uint32_t old = cell.load(std::memory_order_relaxed);
  // Saturates: from an old value of 4294967290, adding 10 hits gives room 5 and stores the
  // maximum.
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - old;
  cell.store(old + std::min(hits, room), std::memory_order_relaxed);
}

void DayHistory::Set(int entry, std::int32_t day, std::uint32_t hits) {
  if (entry < 0 || entry >= kMaxCounters || !Holds(day)) return;
  hits_[static_cast<std::size_t>(entry) * days_ + Slot(day)].store(hits, std::memory_order_relaxed);
}

void DayHistory::Clear(int entry) {
  if (entry < 0 || entry >= kMaxCounters) return;
  for (int s = 0; s < days_; ++s) {
    hits_[static_cast<std::size_t>(entry) * days_ + s].store(0, std::memory_order_relaxed);
  }
}

void DayHistory::Days(int entry, std::int32_t last, int count, std::uint32_t* out) const {
  // out[0] is the oldest day: count 3 with last 100 fills days 98, 99 and 100.
  for (int k = 0; k < count; ++k) out[k] = Hits(entry, last - (count - 1 - k));
}

}  // namespace vormel
