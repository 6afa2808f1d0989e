// The hits of every counter per day, in memory: a ring of `days` days for each entry of the
// counter table, indexed like the table. Built by CounterStore when `history=` is on and owned
// by it. Writers are ordered by the table's lock as values are (passes hold it shared and run
// one at a time; add, reset, delete and imports hold it alone); readers (pages, images with
// `show=`) hold it shared and may overlap a pass, so every cell is a relaxed atomic: a reader
// sees each day either before or after the pass that fills it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vormel {

inline constexpr int kMaxHistoryDays = 3660;

// The zone whose midnight ends a day: a fixed offset from `tz=+HHMM` / `-HHMM`, or the
// system's local time.
struct DayZone {
  bool fixed = false;
  int offsetMinutes = 0;
};
// Reads "+HHMM" or "-HHMM" (hours 00-14, minutes 00-59); false for anything else.
bool ParseDayZone(const char* text, DayZone& zone);
// The day number (days since 1970-01-01) that `unixSeconds` falls on in `zone`.
std::int32_t DayOf(std::int64_t unixSeconds, const DayZone& zone);

// The wall clock the history reads, in seconds since 1970; tests replace it. Not for the image
// path: it is read by passes and pages.
using WallClock = std::int64_t (*)();
std::int64_t SystemWallClock();

class DayHistory {
 public:
  // `days` 1 to kMaxHistoryDays.
  explicit DayHistory(int days);
  DayHistory(const DayHistory&) = delete;
  DayHistory& operator=(const DayHistory&) = delete;

  int days() const { return days_; }
  // The newest day the ring holds; days after it read as 0 until Roll reaches them.
  std::int32_t today() const { return today_.load(std::memory_order_relaxed); }
  // Moves the newest day forward to `day` (never back), clearing the days that fall out.
  void Roll(std::int32_t day);

  // Hits of `entry` on `day`; 0 for a day outside the ring.
  std::uint32_t Hits(int entry, std::int32_t day) const;
  // Adds to (Set: replaces) `entry`'s hits on `day`; ignored outside the ring. Sums saturate.
  void Add(int entry, std::int32_t day, std::uint32_t hits);
  void Set(int entry, std::int32_t day, std::uint32_t hits);
  // Every day of `entry` to 0 (a deleted counter, a counter added again).
  void Clear(int entry);
  // `count` days ending with `last`, oldest first, into `out`.
  void Days(int entry, std::int32_t last, int count, std::uint32_t* out) const;

 private:
  std::size_t Slot(std::int32_t day) const;
  bool Holds(std::int32_t day) const;

  int days_;
  std::atomic<std::int32_t> today_;
  std::unique_ptr<std::atomic<std::int32_t>[]> slotDays_;  // which day each slot holds
  std::unique_ptr<std::atomic<std::uint32_t>[]> hits_;     // [entry * days + slot]
};

}  // namespace vormel
