/*
 * Converts between proleptic Gregorian dates and day numbers counted from 1970-01-01, and between
 * day numbers and fixed-width "YYYY-MM-DD" text. FormatDate and ParseDate both go through the two
 * conversions, so any date ParseDate accepts and FormatDate writes maps to the same day number.
 */
#include "exchange/day_date.h"

#include <algorithm>

namespace vormel {

// Howard Hinnant's days_from_civil and civil_from_days: exact over the whole int32 range of
// years we accept, with no table and no time zone.
std::int32_t DayFromCivil(int year, int month, int day) {
  // Counting years from March puts the leap day last, so January and February belong to the
  // previous year. Trace 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
  // dayOfEra 135080, and 4*146097+135080 is 719468, which the return subtracts to give 0.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years, so era -1 covers years
  // -400 to -1.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDay(std::int32_t day, int& year, int& month, int& dayOfMonth) {
  // Moves day 0 back to the start of the March-based count and splits it into 400-year eras of
  // 146097 days, again with floor division for negatives.
  const std::int32_t z = day + 719468;
  const std::int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int dayOfEra = static_cast<int>(z - era * 146097);
  const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int shiftedMonth = (5 * dayOfYear + 2) / 153;
  dayOfMonth = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = static_cast<int>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
}

void FormatDate(std::int32_t day, char (&out)[kDateTextSize]) {
  // Clamping keeps the year within four digits, so the text always fills exactly ten characters.
  day = std::clamp(day, DayFromCivil(0, 1, 1), DayFromCivil(9999, 12, 31));
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  CivilFromDay(day, year, month, dayOfMonth);
  const int fields[3] = {year, month, dayOfMonth};
  const int widths[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int f = 0; f < 3; ++f) {
    if (f > 0) out[at++] = '-';
    int value = fields[f];
    for (int w = widths[f] - 1; w >= 0; --w) {
      // Digits fill each field from the right, so a month of 3 becomes "03" and year 987 becomes
      // "0987".
      out[at + static_cast<std::size_t>(w)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<std::size_t>(widths[f]);
  }
  out[at] = '\0';
}

bool ParseDate(std::string_view text, std::int32_t& day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int fields[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t k = 0; k < lengths[f]; ++k) {
      const char c = text[starts[f] + k];
      if (c < '0' || c > '9') return false;
      fields[f] = fields[f] * 10 + (c - '0');
    }
  }
  const int year = fields[0];
  const int month = fields[1];
  const int dayOfMonth = fields[2];
  if (month < 1 || month > 12 || dayOfMonth < 1) return false;
  // February allows 29 here, and the leap test below then refuses the 29th in other years: 2000
  // passes, 1900 does not.
  static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (dayOfMonth > kMonthDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && dayOfMonth == 29 && !leap) return false;
  day = DayFromCivil(year, month, dayOfMonth);
  return true;
}

}  // namespace vormel
