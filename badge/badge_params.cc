// The badge's keys beside the image's: the shared keys (df, lit, count, display) go through
// the image's own parser, so a badge and an image of one text count alike.
#include <cstdlib>

#include "abi/ascii.h"
#include "badge/badge.h"

namespace vormel {
namespace {

constexpr struct {
  const char* name;
  NamedColour colour;
} kColourNames[] = {
    {"brightgreen", NamedColour::kBrightGreen},
    {"green", NamedColour::kGreen},
    {"yellowgreen", NamedColour::kYellowGreen},
    {"yellow", NamedColour::kYellow},
    {"orange", NamedColour::kOrange},
    {"red", NamedColour::kRed},
    {"blue", NamedColour::kBlue},
    {"lightgrey", NamedColour::kLightGrey},
};

int HexDigit(char c) {
  const char lower = LowerAscii(c);
  if (lower >= '0' && lower <= '9') return lower - '0';
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// A named colour, or RGB / RRGGBB in hex with an optional "#".
bool ParseColour(std::string_view text, BadgeColour& out) {
  for (const auto& entry : kColourNames) {
    if (EqualsNoCase(text, entry.name)) {
      out = {true, entry.colour, {}};
      return true;
    }
  }
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6) return false;
  // Only the first text.size() entries are filled, and the size check above keeps that at 3 or 6.
  int digits[6];
  for (std::size_t i = 0; i < text.size(); ++i) {
    digits[i] = HexDigit(text[i]);
    if (digits[i] < 0) return false;
  }
  // Three digits double each nibble, six take them in pairs: "f80" gives 15*17, 8*17, 0 = 255,
  // 136, 0, and "ff8800" gives 15*16+15 = 255 for red.
  auto channel = [&](std::size_t i) {
    return static_cast<std::uint8_t>(text.size() == 3 ? digits[i] * 17
                                                      : digits[2 * i] * 16 + digits[(2 * i) + 1]);
  };
  out = {false, NamedColour::kBlue, {channel(0), channel(1), channel(2)}};
  return true;
}

// Sets `field` to the choice that `value` names, case aside.
template <typename Enum, std::size_t N>
bool Choose(std::string_view value, const std::pair<const char*, Enum> (&choices)[N], Enum& field) {
  // On no match the field is left as it was, so a bad value keeps the default or an earlier valid
  // choice.
  for (const auto& [name, choice] : choices) {
    if (EqualsNoCase(value, name)) {
      field = choice;
      return true;
    }
  }
  return false;
}

constexpr std::pair<const char*, BadgeStyle> kStyles[] = {
    {"flat", BadgeStyle::kFlat},
    {"flat-square", BadgeStyle::kFlatSquare},
    {"for-the-badge", BadgeStyle::kForTheBadge},
    {"plastic", BadgeStyle::kPlastic},
};
constexpr std::pair<const char*, BadgeFormat> kFormats[] = {
    {"plain", BadgeFormat::kPlain},
    {"grouped", BadgeFormat::kGrouped},
    {"short", BadgeFormat::kShort},
};
constexpr std::pair<const char*, BadgeTheme> kThemes[] = {
    {"light", BadgeTheme::kLight},
    {"dark", BadgeTheme::kDark},
    {"auto", BadgeTheme::kAuto},
};

}  // namespace

BadgeParams ParseBadgeParams(const char* text, int daysKept) {
  BadgeParams p;
  // The shared keys are read by the image's parser; the loop below sees every item again but acts
  // only on the badge's own keys.
  p.common = ParseParams(text);
  // Set before the loop, so a date or clock display is reported ahead of any bad badge value.
  if (p.common.display != DisplayMode::kCounter) p.badKey = "display";
  // ParseParams takes null by itself; here null reads as empty text and the loop does not run.
  std::string_view rest(text == nullptr ? "" : text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    // Items without "=" or with an empty key are skipped, exactly as ParseParams skips them.
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    const char* understood = nullptr;  // the key, when its value was not understood
    if (EqualsNoCase(key, "label")) {
      p.hasLabel = true;
      p.label = value;
    } else if (EqualsNoCase(key, "lit")) {
      // Unlike common.lit, which accepts only an optional minus and digits, this keeps any text.
      p.lit = value;
    } else if (EqualsNoCase(key, "color")) {
      if (!ParseColour(value, p.colour)) understood = "color";
    } else if (EqualsNoCase(key, "labelcolor")) {
      if (!ParseColour(value, p.labelColour)) understood = "labelcolor";
    } else if (EqualsNoCase(key, "style")) {
      if (!Choose(value, kStyles, p.style)) understood = "style";
    } else if (EqualsNoCase(key, "format")) {
      if (!Choose(value, kFormats, p.format)) understood = "format";
    } else if (EqualsNoCase(key, "show")) {
      BadgeShow show = BadgeShow::kTotal;
      // Parsed into a local so an unknown figure, or one needing more days than daysKept, leaves
      // the earlier p.show untouched.
      if (ParseShownFigure(value, show) && ShownDays(show) <= daysKept) {
        p.show = show;
      } else {
        understood = "show";
      }
    } else if (EqualsNoCase(key, "theme")) {
      if (!Choose(value, kThemes, p.theme)) understood = "theme";
    }
    // Only the first not-understood key is kept; later ones are still parsed but not reported.
    if (understood != nullptr && p.badKey == nullptr) p.badKey = understood;
  }
  return p;
}

std::string FormatBadgeValue(std::int64_t value, BadgeFormat format) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic gives the smallest int64 its magnitude of 2^63 without signed
  // overflow.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string text = negative ? "-" : "";
  if (format == BadgeFormat::kGrouped) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // A comma goes before each digit whose remaining count is a multiple of three: for "1234567"
      // at i = 1 and 4, giving 1,234,567.
      if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
      text += digits[i];
    }
    return text;
  }
  if (format == BadgeFormat::kShort && magnitude >= 1000) {
    // One decimal below ten of a unit (1.2k), whole units above (12k, 345M); rounding half
    // up, and a result of 1000 units moves on to the next unit (999,999 is 1M).
    constexpr struct {
      std::uint64_t size;
      char suffix;
    } kUnits[] = {{1000, 'k'}, {1000000, 'M'}, {1000000000, 'G'}, {1000000000000, 'T'}};
    for (std::size_t u = 0; u < std::size(kUnits); ++u) {
      const std::uint64_t size = kUnits[u].size;
      // For 1234 with size 1000: tenths = (12340+500)/1000 = 12, written "1.2k"; for 12345, tenths
      // is 123, so whole = 12 gives "12k".
      const std::uint64_t tenths = (magnitude * 10 + size / 2) / size;
      const std::uint64_t whole = (magnitude + size / 2) / size;
      // 999,999 rounds to whole = 1000 at k, so it moves on to M, where tenths = 10 writes "1M";
      // the last unit never moves on.
      if (whole >= 1000 && u + 1 < std::size(kUnits)) continue;
      if (tenths < 100) {
        text += std::to_string(tenths / 10);
        if (tenths % 10 != 0) text += '.' + std::to_string(tenths % 10);
      } else {
        text += std::to_string(whole);
      }
      return text + kUnits[u].suffix;
    }
  }
  // Plain format, and short values below 1000, are the digits with any sign.
  return text + digits;
}

}  // namespace vormel
