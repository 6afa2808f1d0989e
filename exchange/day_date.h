// Days as the history keeps them: a day number counts days since 1970-01-01 (negative before),
// and its text is the ISO date "YYYY-MM-DD". Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace vormel {

inline constexpr std::size_t kDateTextSize = 11;  // "YYYY-MM-DD" and its NUL

// The day number of a proleptic Gregorian date; `month` 1-12, `day` 1-31.
std::int32_t DayFromCivil(int year, int month, int day);
// The calendar date of day number `day`.
void CivilFromDay(std::int32_t day, int& year, int& month, int& dayOfMonth);
// Writes "YYYY-MM-DD" for years 0000 to 9999 (others are clamped to them) and a NUL.
void FormatDate(std::int32_t day, char (&out)[kDateTextSize]);
// Reads exactly "YYYY-MM-DD" naming a real date; false for anything else.
bool ParseDate(std::string_view text, std::int32_t& day);

}  // namespace vormel
