// Drawing a badge: two sections side by side, each as wide as its text measured in DejaVu Sans
// plus padding. The text is laid out with neither kerning nor ligatures, so the measured width
// is the drawn width; textLength pins it for a viewer that substitutes another font.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "badge/badge.h"
#include "badge/badge_text.h"

namespace vormel {
namespace {

struct Palette {
  const char* light;
  const char* dark;
};

// Indexed by NamedColour. The dark column keeps white text readable and the badge distinct
// on dark pages: deeper shades, and a label grey lighter than a dark page.
constexpr Palette kPalette[] = {
    {"#4c1", "#2ea043"},     // brightgreen
    {"#97ca00", "#5f9e0f"},  // green
    {"#a4a61d", "#868a1c"},  // yellowgreen
    {"#dfb317", "#b58a0b"},  // yellow
    {"#fe7d37", "#d8622a"},  // orange
    {"#e05d44", "#d1453b"},  // red
    {"#007ec6", "#1f6feb"},  // blue
    {"#9f9f9f", "#6e7681"},  // lightgrey
    {"#555", "#3d444d"},     // label grey
};

struct Geometry {
  int height = 20;
  double fontSize = 11;
  double padding = 6;           // each side of a text
  double baseline = 14;         // of the text; its shadow sits 1 px lower
  int radius = 0;               // of the corners
  bool shadow = false;          // a faint copy of the text below it
  const char* gloss = nullptr;  // stops of the gradient over the whole badge
  bool upper = false;           // texts in capitals
  FontWeight labelWeight = FontWeight::kRegular;
  FontWeight valueWeight = FontWeight::kRegular;
  double tracking = 0;  // extra space between letters
};

constexpr char kFlatGloss[] =
    "<stop offset=\"0\" stop-color=\"#bbb\" stop-opacity=\".1\"/>"
    "<stop offset=\"1\" stop-opacity=\".1\"/>";
constexpr char kPlasticGloss[] =
    "<stop offset=\"0\" stop-color=\"#fff\" stop-opacity=\".7\"/>"
    "<stop offset=\".1\" stop-color=\"#aaa\" stop-opacity=\".1\"/>"
    "<stop offset=\".9\" stop-opacity=\".3\"/><stop offset=\"1\" stop-opacity=\".5\"/>";

const Geometry& GeometryOf(BadgeStyle style) {
  static constexpr Geometry kFlat{.radius = 3, .shadow = true, .gloss = kFlatGloss};
  static constexpr Geometry kFlatSquare{};
  static constexpr Geometry kPlastic{
      .height = 18, .baseline = 13, .radius = 4, .shadow = true, .gloss = kPlasticGloss};
  static constexpr Geometry kForTheBadge{.height = 28,
                                         .fontSize = 10,
                                         .padding = 10,
                                         .baseline = 17.5,
                                         .upper = true,
                                         .valueWeight = FontWeight::kBold,
                                         .tracking = 1};
  switch (style) {
    case BadgeStyle::kFlatSquare:
      return kFlatSquare;
    case BadgeStyle::kPlastic:
      return kPlastic;
    case BadgeStyle::kForTheBadge:
      return kForTheBadge;
    case BadgeStyle::kFlat:
      break;
  }
  return kFlat;
}

// A length with at most one decimal, without trailing zeros.
void AppendNumber(std::string& out, double value) {
  const long tenths = std::lround(value * 10);
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, tenths / 10).ptr;
  if (tenths % 10 != 0) {
    *end++ = '.';
    *end++ = static_cast<char>('0' + std::labs(tenths % 10));
  }
  out.append(text, end);
}

void AppendWhole(std::string& out, int value) {
  char text[16];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendHex(std::string& out, const Rgb& rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
  out += text;
}

const char* Fill(const BadgeColour& colour, bool dark) {
  const Palette& entry = kPalette[static_cast<int>(colour.name)];
  return dark ? entry.dark : entry.light;
}

void AppendFill(std::string& out, const BadgeColour& colour, bool dark) {
  if (colour.named) {
    out += Fill(colour, dark);
  } else {
    AppendHex(out, colour.rgb);
  }
}

// Light backgrounds (only a chosen hex colour can be one) take dark text.
bool WantsDarkText(const BadgeColour& colour) {
  if (colour.named) return false;
  const double luma = 0.299 * colour.rgb.r + 0.587 * colour.rgb.g + 0.114 * colour.rgb.b;
  return luma > 170;
}

struct Section {
  std::u32string text;
  std::string escaped;   // the text as it stands in the document
  double textWidth = 0;  // as drawn, tracking included
  int x = 0;
  int width = 0;
  const BadgeColour* colour = nullptr;
  const char* className = nullptr;
  FontWeight weight = FontWeight::kRegular;
};

void AppendText(std::string& out, const Section& s, double y, bool shadow) {
  const bool darkText = WantsDarkText(*s.colour);
  out += "<text x=\"";
  AppendNumber(out, s.x + s.width / 2.0);
  out += "\" y=\"";
  AppendNumber(out, y);
  if (shadow) {
    out += darkText ? "\" fill=\"#fff\" fill-opacity=\".4\""
                    : "\" fill=\"#010101\" fill-opacity=\".3\"";
    out += " aria-hidden=\"true";
  } else if (darkText) {
    out += "\" fill=\"#333";
  }
  if (s.weight == FontWeight::kBold) out += "\" font-weight=\"bold";
  if (!s.text.empty()) {
    out += "\" textLength=\"";
    AppendNumber(out, s.textWidth);
  }
  out += "\">";
  out += s.escaped;
  out += "</text>";
}

}  // namespace

std::string DrawBadge(const BadgeParams& look, std::string_view label, std::string_view value,
                      bool error) {
  const Geometry& g = GeometryOf(look.style);
  const BadgeColour red{true, NamedColour::kRed, {}};
  const BadgeColour& valueColour = error ? red : look.colour;

  Section sections[2];
  int count = 0;
  int x = 0;
  auto add = [&](std::u32string text, const BadgeColour& colour, const char* className,
                 FontWeight weight) {
    Section& s = sections[count++];
    s.text = g.upper ? UpperText(text) : std::move(text);
    AppendXmlText(s.escaped, s.text);
    s.weight = weight;
    s.textWidth = TextWidth(s.text, weight, g.fontSize) +
                  (s.text.empty() ? 0 : g.tracking * static_cast<double>(s.text.size() - 1));
    s.width = static_cast<int>(std::lround(s.textWidth + 2 * g.padding));
    s.x = x;
    x += s.width;
    s.colour = &colour;
    s.className = className;
  };
  std::u32string labelText = CleanText(label);
  if (!labelText.empty()) add(std::move(labelText), look.labelColour, "l", g.labelWeight);
  add(CleanText(value), valueColour, "v", g.valueWeight);
  const int width = x;

  // The accessible name: "label: value", as the badge reads.
  std::string name;
  for (int i = 0; i < count; ++i) {
    if (i > 0) name += ": ";
    name += sections[i].escaped;
  }

  std::string out;
  out.reserve(1024);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  AppendWhole(out, width);
  out += "\" height=\"";
  AppendWhole(out, g.height);
  out += "\" role=\"img\" aria-label=\"";
  out += name;
  out += "\"><title>";
  out += name;
  out += "</title>";
  if (look.theme == BadgeTheme::kAuto) {
    // Named colours follow the viewer's scheme; chosen hex colours stay as they are.
    std::string rules;
    for (int i = 0; i < count; ++i) {
      if (!sections[i].colour->named) continue;
      rules += '.';
      rules += sections[i].className;
      rules += "{fill:";
      rules += Fill(*sections[i].colour, true);
      rules += '}';
    }
    if (!rules.empty()) out += "<style>@media(prefers-color-scheme:dark){" + rules + "}</style>";
  }
  if (g.gloss != nullptr) {
    out += "<linearGradient id=\"s\" x2=\"0\" y2=\"100%\">";
    out += g.gloss;
    out += "</linearGradient>";
  }
  if (g.radius > 0) {
    out += "<clipPath id=\"r\"><rect width=\"";
    AppendWhole(out, width);
    out += "\" height=\"";
    AppendWhole(out, g.height);
    out += "\" rx=\"";
    AppendWhole(out, g.radius);
    out += "\" fill=\"#fff\"/></clipPath><g clip-path=\"url(#r)\">";
  } else {
    out += "<g>";
  }
  const bool dark = look.theme == BadgeTheme::kDark;
  for (int i = 0; i < count; ++i) {
    const Section& s = sections[i];
    out += "<rect";
    if (look.theme == BadgeTheme::kAuto && s.colour->named) {
      out += " class=\"";
      out += s.className;
      out += '"';
    }
    if (s.x > 0) {
      out += " x=\"";
      AppendWhole(out, s.x);
      out += '"';
    }
    out += " width=\"";
    AppendWhole(out, s.width);
    out += "\" height=\"";
    AppendWhole(out, g.height);
    out += "\" fill=\"";
    AppendFill(out, *s.colour, dark);
    out += "\"/>";
  }
  if (g.gloss != nullptr) {
    out += "<rect width=\"";
    AppendWhole(out, width);
    out += "\" height=\"";
    AppendWhole(out, g.height);
    out += "\" fill=\"url(#s)\"/>";
  }
  out +=
      "</g><g fill=\"#fff\" text-anchor=\"middle\" font-family=\"DejaVu "
      "Sans,Verdana,Geneva,sans-serif\" font-size=\"";
  AppendNumber(out, g.fontSize);
  out += "\" style=\"font-kerning:none;font-variant-ligatures:none\">";
  for (int i = 0; i < count; ++i) {
    if (g.shadow) AppendText(out, sections[i], g.baseline + 1, true);
    AppendText(out, sections[i], g.baseline, false);
  }
  out += "</g></svg>";
  return out;
}

}  // namespace vormel
