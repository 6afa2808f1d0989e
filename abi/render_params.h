// The image parameter language ("key=value,key=value") that pages write and the renderer draws
// from; the module reads it too, to know which counter a hit is for. Pure: reads the text,
// writes a fixed-size RenderParams, keeps nothing; safe on any thread. Headers only: Vormel and
// Kandri both compile it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "abi/ascii.h"

namespace vormel {

enum class DisplayMode { kCounter, kDate, kClock };
enum class DateOrder { kYmd, kMdy, kDmy };
// Which figure of a counter an image shows (show=): the total, or its hits of the last 1, 7 or
// 30 days. The renderer draws the total whatever it says; the module hands it any other figure
// as a lit= text.
enum class ShownFigure { kTotal, kToday, kWeek, kMonth };

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr int kMaxNameLength = 255;
inline constexpr int kMaxLitLength = 32;
inline constexpr int kMaxDigits = 32;
inline constexpr int kMaxFrame = 20;

struct RenderParams {
  bool empty = true;  // the text held no characters at all
  DisplayMode display = DisplayMode::kCounter;
  bool hasName = false;
  char name[kMaxNameLength + 1] = {};  // df, NUL-terminated; longer names never match
  bool nameTooLong = false;
  bool hasLit = false;
  bool litValid = false;
  char lit[kMaxLitLength + 1] = {};   // lit as given, valid only when litValid
  int style = 0;                      // dd: 0 for 'a' .. 7 for 'h'
  int frame = 2;                      // ft
  Rgb frameColour = {160, 160, 160};  // frgb
  int minDigits = 1;                  // digits
  bool group = false;
  bool count = true;
  bool hasBackground = false;  // bg given as a colour
  bool transparent = false;    // bg=none
  Rgb background;
  bool hours12 = false;
  DateOrder dateOrder = DateOrder::kYmd;
  bool hasTz = false;
  int tzOffsetMinutes = 0;  // east of UTC
  ShownFigure show = ShownFigure::kTotal;
};

// The days a figure sums: 0 for the total, at most kMostShownDays.
inline constexpr int kMostShownDays = 30;
inline int ShownDays(ShownFigure figure) {
  switch (figure) {
    case ShownFigure::kTotal:
      return 0;
    case ShownFigure::kToday:
      return 1;
    case ShownFigure::kWeek:
      return 7;
    case ShownFigure::kMonth:
      return kMostShownDays;
  }
  return 0;
}
// "total", "today", "7d" or "30d", in any case; false for anything else.
inline bool ParseShownFigure(std::string_view text, ShownFigure& figure) {
  constexpr struct {
    const char* name;
    ShownFigure figure;
  } kFigures[] = {{"total", ShownFigure::kTotal},
                  {"today", ShownFigure::kToday},
                  {"7d", ShownFigure::kWeek},
                  {"30d", ShownFigure::kMonth}};
  for (const auto& entry : kFigures) {
    if (EqualsNoCase(text, entry.name)) {
      figure = entry.figure;
      return true;
    }
  }
  return false;
}

namespace params_detail {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole-text unsigned decimal within [lo, hi]; anything else is rejected.
inline bool ParseInt(std::string_view text, int lo, int hi, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

// "R;G;B", each 0..255.
inline bool ParseRgb(std::string_view text, Rgb& out) {
  int parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    std::size_t end = text.find(';');
    if ((i < 2) != (end != std::string_view::npos)) return false;
    if (!ParseInt(text.substr(0, end), 0, 255, parts[i])) return false;
    text = i < 2 ? text.substr(end + 1) : std::string_view();
  }
  out = {static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
         static_cast<std::uint8_t>(parts[2])};
  return true;
}

inline bool ParseTz(std::string_view text, int& minutes) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return false;
  int hours = 0;
  int mins = 0;
  if (!ParseInt(text.substr(1, 2), 0, 23, hours) || !ParseInt(text.substr(3, 2), 0, 59, mins)) {
    return false;
  }
  minutes = (hours * 60 + mins) * (text[0] == '-' ? -1 : 1);
  return true;
}

inline bool ValidLit(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(kMaxLitLength)) return false;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

inline void ApplyItem(std::string_view key, std::string_view value, RenderParams& p) {
  if (EqualsNoCase(key, "display")) {
    if (EqualsNoCase(value, "counter")) p.display = DisplayMode::kCounter;
    if (EqualsNoCase(value, "date")) p.display = DisplayMode::kDate;
    if (EqualsNoCase(value, "clock")) p.display = DisplayMode::kClock;
  } else if (EqualsNoCase(key, "df")) {
    p.hasName = true;
    p.nameTooLong = value.size() > static_cast<std::size_t>(kMaxNameLength);
    std::size_t n = p.nameTooLong ? 0 : value.size();
    std::memcpy(p.name, value.data(), n);
    p.name[n] = '\0';
  } else if (EqualsNoCase(key, "lit")) {
    p.hasLit = true;
    p.litValid = ValidLit(value);
    std::size_t n = p.litValid ? value.size() : 0;
    std::memcpy(p.lit, value.data(), n);
    p.lit[n] = '\0';
  } else if (EqualsNoCase(key, "dd")) {
    if (value.size() == 1) {
      char c = LowerAscii(value[0]);
      if (c >= 'a' && c <= 'h') p.style = c - 'a';
    }
  } else if (EqualsNoCase(key, "ft")) {
    ParseInt(value, 0, kMaxFrame, p.frame);
  } else if (EqualsNoCase(key, "frgb")) {
    ParseRgb(value, p.frameColour);
  } else if (EqualsNoCase(key, "digits")) {
    ParseInt(value, 1, kMaxDigits, p.minDigits);
  } else if (EqualsNoCase(key, "group")) {
    if (EqualsNoCase(value, "yes")) p.group = true;
    if (EqualsNoCase(value, "no")) p.group = false;
  } else if (EqualsNoCase(key, "count")) {
    if (EqualsNoCase(value, "yes")) p.count = true;
    if (EqualsNoCase(value, "no")) p.count = false;
  } else if (EqualsNoCase(key, "bg")) {
    if (EqualsNoCase(value, "none")) {
      p.transparent = true;
      p.hasBackground = false;
    } else if (ParseRgb(value, p.background)) {
      p.transparent = false;
      p.hasBackground = true;
    }
  } else if (EqualsNoCase(key, "hours")) {
    if (value == "12") p.hours12 = true;
    if (value == "24") p.hours12 = false;
  } else if (EqualsNoCase(key, "datefmt")) {
    if (EqualsNoCase(value, "ymd")) p.dateOrder = DateOrder::kYmd;
    if (EqualsNoCase(value, "mdy")) p.dateOrder = DateOrder::kMdy;
    if (EqualsNoCase(value, "dmy")) p.dateOrder = DateOrder::kDmy;
  } else if (EqualsNoCase(key, "tz")) {
    if (ParseTz(value, p.tzOffsetMinutes)) p.hasTz = true;
  } else if (EqualsNoCase(key, "show")) {
    ParseShownFigure(value, p.show);
  }
}

}  // namespace params_detail

// Parses text (NUL-terminated, may be null). Unknown keys and malformed items are skipped.
inline RenderParams ParseParams(const char* text) {
  RenderParams p;
  if (text == nullptr || text[0] == '\0') return p;
  p.empty = false;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    params_detail::ApplyItem(item.substr(0, eq), item.substr(eq + 1), p);
  }
  return p;
}

// True when the request advances the counter it names.
inline bool WantsAdvance(const RenderParams& p) {
  return p.hasName && !p.hasLit && p.display == DisplayMode::kCounter && p.count;
}

}  // namespace vormel
