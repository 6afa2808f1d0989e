// The SVG badge: its parameters, read in the image's language ("key=value,...", keys in any
// case), and the drawing of one badge as a self-contained SVG document. Pure functions over
// their arguments, no state; safe on any thread. The views of BadgeParams point into the text
// that was parsed and live as long as it does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "abi/render_params.h"

namespace vormel {

enum class BadgeStyle { kFlat, kFlatSquare, kForTheBadge, kPlastic };
enum class BadgeFormat { kPlain, kGrouped, kShort };
// Which figure of a counter the value shows: the image's show=.
using BadgeShow = ShownFigure;
enum class BadgeTheme { kLight, kDark, kAuto };

// The named colours, in the palette's order, then the label's default grey.
enum class NamedColour {
  kBrightGreen,
  kGreen,
  kYellowGreen,
  kYellow,
  kOrange,
  kRed,
  kBlue,
  kLightGrey,
  kLabelGrey,
};

struct BadgeColour {
  bool named = true;
  NamedColour name = NamedColour::kBlue;
  Rgb rgb;  // when not named: the same in every theme
};

struct BadgeParams {
  RenderParams common;  // df, lit, count and display, exactly as the image reads them
  bool hasLabel = false;
  std::string_view label;
  std::string_view lit;  // the text of the last lit=, any characters
  BadgeColour colour;
  BadgeColour labelColour{true, NamedColour::kLabelGrey, {}};
  BadgeStyle style = BadgeStyle::kFlat;
  BadgeFormat format = BadgeFormat::kPlain;
  BadgeShow show = BadgeShow::kTotal;
  BadgeTheme theme = BadgeTheme::kLight;
  // The key of the first item whose value is not understood (or "display" for a date or clock,
  // which a badge does not draw); null when every value was understood.
  const char* badKey = nullptr;
};

// Parses `text` (NUL-terminated, may be null). Unknown keys and items without "=" are skipped,
// as the image skips them; a badge key with a value it does not know sets badKey. `daysKept` is
// the history the counters keep: a show= figure of more days is a value not known either.
BadgeParams ParseBadgeParams(const char* text, int daysKept = kMostShownDays);

// `value` as the format writes it: 1234567, 1,234,567 or 1.2M.
std::string FormatBadgeValue(std::int64_t value, BadgeFormat format);

// One badge: `label` (drawn alone as the value when empty) and `value`, both UTF-8 from the
// request, in the parameters' look; an error badge draws `value` in red.
std::string DrawBadge(const BadgeParams& look, std::string_view label, std::string_view value,
                      bool error);

}  // namespace vormel
