// The badge library on its own: the parameters beside the image's, the value formats, the
// texts made safe and measured, and the SVG itself, exactly for a few golden badges and read
// back through a strict XML parser for the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "badge/badge.h"
#include "badge/badge_text.h"
#include "tests/badge/svg_document.h"

namespace vormel::testing {
namespace {

// The short form keeps one decimal below ten of a unit, rounds half up and drops a trailing .0:
// 1049 is 1.0k, shown as 1k; 1050 is 1.1k; 9950 rounds to 10k; 999500 rounds into the next unit,
// 1M, not 1000k. Negatives get the same digits with a minus.
TEST(BadgeFormat, PlainGroupedAndShort) {
  const struct {
    std::int64_t value;
    BadgeFormat format;
    const char* text;
  } kCases[] = {
      {0, BadgeFormat::kPlain, "0"},
      {1234567, BadgeFormat::kPlain, "1234567"},
      {-42, BadgeFormat::kPlain, "-42"},
      {999, BadgeFormat::kGrouped, "999"},
      {1000, BadgeFormat::kGrouped, "1,000"},
      {1234567, BadgeFormat::kGrouped, "1,234,567"},
      {-1234567, BadgeFormat::kGrouped, "-1,234,567"},
      {2147483647, BadgeFormat::kGrouped, "2,147,483,647"},
      {999, BadgeFormat::kShort, "999"},
      {1000, BadgeFormat::kShort, "1k"},
      {1049, BadgeFormat::kShort, "1k"},
      {1050, BadgeFormat::kShort, "1.1k"},
      {1234, BadgeFormat::kShort, "1.2k"},
      {9949, BadgeFormat::kShort, "9.9k"},
      {9950, BadgeFormat::kShort, "10k"},
      {12345, BadgeFormat::kShort, "12k"},
      {999499, BadgeFormat::kShort, "999k"},
      {999500, BadgeFormat::kShort, "1M"},
      {3400000, BadgeFormat::kShort, "3.4M"},
      {2147483647, BadgeFormat::kShort, "2.1G"},
      {-2147483648LL, BadgeFormat::kShort, "-2.1G"},
      {-1500, BadgeFormat::kShort, "-1.5k"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatBadgeValue(c.value, c.format), c.text) << c.value;
  }
}

// Keys and values match without regard to case, and a repeated key takes its last value. badKey is
// the first key, in text order, whose value is not understood, and that field keeps its default;
// an empty value counts as not understood. A part without '=' or with an empty key is skipped, not
// reported.
TEST(BadgeParams, KeysValuesAndTheFirstBadOne) {
  const struct {
    const char* text;
    BadgeStyle style;
    BadgeFormat format;
    BadgeTheme theme;
    BadgeShow show;
    const char* badKey;  // "" for none
  } kCases[] = {
      {"df=a", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight, BadgeShow::kTotal, ""},
      {"DF=a,STYLE=For-The-Badge,Format=SHORT,theme=Dark,show=7D", BadgeStyle::kForTheBadge,
       BadgeFormat::kShort, BadgeTheme::kDark, BadgeShow::kWeek, ""},
      {"df=a,style=plastic,style=flat-square", BadgeStyle::kFlatSquare, BadgeFormat::kPlain,
       BadgeTheme::kLight, BadgeShow::kTotal, ""},
      {"df=a,theme=auto,show=30d,format=grouped", BadgeStyle::kFlat, BadgeFormat::kGrouped,
       BadgeTheme::kAuto, BadgeShow::kMonth, ""},
      {"df=a,show=today", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kToday, ""},
      // Image keys and unknown keys are skipped, as the image skips what it does not know.
      {"df=a,dd=c,ft=5,whatever=1,noequals,=x", BadgeStyle::kFlat, BadgeFormat::kPlain,
       BadgeTheme::kLight, BadgeShow::kTotal, ""},
      {"df=a,style=round", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "style"},
      {"df=a,color=purple,style=nope", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "color"},
      {"df=a,labelcolor=12345", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "labelcolor"},
      {"df=a,format=", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "format"},
      {"df=a,show=week", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "show"},
      {"df=a,theme=sepia", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "theme"},
      {"display=date", BadgeStyle::kFlat, BadgeFormat::kPlain, BadgeTheme::kLight,
       BadgeShow::kTotal, "display"},
  };
  for (const auto& c : kCases) {
    const BadgeParams p = ParseBadgeParams(c.text);
    EXPECT_EQ(p.style, c.style) << c.text;
    EXPECT_EQ(p.format, c.format) << c.text;
    EXPECT_EQ(p.theme, c.theme) << c.text;
    EXPECT_EQ(p.show, c.show) << c.text;
    EXPECT_EQ(std::string(p.badKey ? p.badKey : ""), c.badKey) << c.text;
  }
}

// A figure of more days than the counters keep is a value not understood, named in order with
// the other keys; the total needs none.
TEST(BadgeParams, ShowNeedsTheDaysItSums) {
  // today needs 1 day kept, 7d needs 7 and 30d needs 30; one day short is refused as a bad show
  // and leaves kTotal. A bad show earlier in the text is named before a later bad style.
  const struct {
    const char* text;
    int daysKept;
    BadgeShow show;
    const char* badKey;
  } kCases[] = {
      {"df=a,show=total", 0, BadgeShow::kTotal, ""},
      {"df=a,show=today", 0, BadgeShow::kTotal, "show"},
      {"df=a,show=today", 1, BadgeShow::kToday, ""},
      {"df=a,show=7d", 6, BadgeShow::kTotal, "show"},
      {"df=a,show=7d", 7, BadgeShow::kWeek, ""},
      {"df=a,show=30d", 29, BadgeShow::kTotal, "show"},
      {"df=a,show=30D", 400, BadgeShow::kMonth, ""},
      {"df=a,show=today,style=round", 0, BadgeShow::kTotal, "show"},
      {"df=a,style=round,show=today", 0, BadgeShow::kTotal, "style"},
  };
  for (const auto& c : kCases) {
    // The one-argument form accepts 30d in the test above, so its default keeps at least 30 days.
    const BadgeParams p = ParseBadgeParams(c.text, c.daysKept);
    EXPECT_EQ(p.show, c.show) << c.text << " " << c.daysKept;
    EXPECT_EQ(std::string(p.badKey ? p.badKey : ""), c.badKey) << c.text << " " << c.daysKept;
  }
}

TEST(BadgeParams, SharedKeysReadAsTheImageReadsThem) {
  // The last count= wins, so this advances; the label keeps its inner blank.
  BadgeParams p = ParseBadgeParams("df=blog,label=my views,count=no,count=yes");
  EXPECT_TRUE(p.common.hasName);
  EXPECT_STREQ(p.common.name, "blog");
  EXPECT_TRUE(WantsAdvance(p.common));
  EXPECT_TRUE(p.hasLabel);
  EXPECT_EQ(p.label, "my views");

  p = ParseBadgeParams("df=blog,count=no");
  EXPECT_FALSE(WantsAdvance(p.common));
  // lit= switches the hit off even with df= present.
  p = ParseBadgeParams("df=blog,lit=hello world");
  EXPECT_FALSE(WantsAdvance(p.common)) << "a lit text advances nothing";
  EXPECT_EQ(p.lit, "hello world");
  // An empty label= is still a label: hasLabel is set and the text is empty.
  p = ParseBadgeParams("df=blog,label=");
  EXPECT_TRUE(p.hasLabel);
  EXPECT_TRUE(p.label.empty());
  // A null parameter text gives defaults with no counter name.
  EXPECT_FALSE(ParseBadgeParams(nullptr).common.hasName);

  // Colour names match without case. Three or six hex digits, with or without '#', give an RGB,
  // each of three digits doubled: fa0 reads as ff aa 00. For an RGB, the name field is not
  // checked.
  const struct {
    const char* text;
    bool named;
    NamedColour name;
    Rgb rgb;
  } kColours[] = {
      {"color=BrightGreen", true, NamedColour::kBrightGreen, {}},
      {"color=lightgrey", true, NamedColour::kLightGrey, {}},
      {"color=fa0", false, NamedColour::kBlue, {0xff, 0xaa, 0x00}},
      {"color=#1E2f3a", false, NamedColour::kBlue, {0x1e, 0x2f, 0x3a}},
  };
  for (const auto& c : kColours) {
    p = ParseBadgeParams(c.text);
    EXPECT_EQ(p.colour.named, c.named) << c.text;
    if (c.named) {
      EXPECT_EQ(p.colour.name, c.name) << c.text;
    } else {
      EXPECT_EQ(p.colour.rgb, c.rgb) << c.text;
    }
  }
}

// Control bytes (C0, DEL, C1) and the two noncharacters are dropped, a tab included rather than
// turned into a blank. Runs of blanks fold to one and the ends are trimmed. Each bad byte of
// UTF-8, whether cut short, overlong, a surrogate or past U+10FFFF, becomes its own U+FFFD. Past
// 40 characters, 39 are kept plus an ellipsis, so 5000 bad bytes give 39 replacements and the
// ellipsis.
TEST(BadgeText, ControlBytesMalformedUtf8AndTheLengthLimit) {
  const struct {
    std::string in;
    std::u32string out;
  } kCases[] = {
      {"plain", U"plain"},
      {"tab\there\r\n\x7f\x01!", U"tabhere!"},
      {"  two   blanks  \x01 ", U"two blanks"},
      {"   ", U""},
      {"caf\xc3\xa9 \xce\xb1\xd0\xb6 \xe2\x82\xac \xf0\x9f\x98\x80", U"café αж € 😀"},
      {"\xc2\x85\xc2\x9f", U""},          // C1 controls
      {"\xef\xbf\xbe\xef\xbf\xbf", U""},  // U+FFFE, U+FFFF
      {"a\xff"
       "b",
       U"a\ufffdb"},
      {"\xc3", U"\ufffd"},                                // cut short
      {"\xc0\xaf", U"\ufffd\ufffd"},                      // overlong '/'
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {std::string(40, 'x'), std::u32string(40, U'x')},
      {std::string(41, 'x'), std::u32string(39, U'x') + U"\u2026"},
      {std::string(5000, '\xe2'), std::u32string(39, U'\ufffd') + U"\u2026"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CleanText(c.in), c.out) << c.in;
  }
  // Latin, Greek and Cyrillic letters are upper-cased, but ÿ, ß and ſ stay as they are, and final
  // ς becomes Σ.
  EXPECT_EQ(UpperText(U"abc xyz àéþ ÿß αωςάώ жяёџ āĺľžſ"), U"ABC XYZ ÀÉÞ ÿß ΑΩΣΆΏ ЖЯЁЏ ĀĹĽŽſ");
}

// Width is the sum of glyph advances times size/2048: four digits at 11 give 4 × 1303 × 11 / 2048,
// about 27.99, and at size 2048 the raw units come back.
TEST(BadgeText, WidthsComeFromTheFontTable) {
  // DejaVu Sans at 2048 units to the em: digits 1303, "i" 569, "W" 2025; bold digits 1425.
  EXPECT_DOUBLE_EQ(TextWidth(U"1234", FontWeight::kRegular, 11), 4 * 1303 * 11 / 2048.0);
  EXPECT_DOUBLE_EQ(TextWidth(U"iW", FontWeight::kRegular, 2048), 569 + 2025);
  EXPECT_GT(TextWidth(U"1234", FontWeight::kBold, 11),
            TextWidth(U"1234", FontWeight::kRegular, 11));
  // Greek and Cyrillic are measured; a glyph the table lacks counts one em.
  EXPECT_LT(TextWidth(U"α", FontWeight::kRegular, 2048), 2048);
  EXPECT_LT(TextWidth(U"ж", FontWeight::kRegular, 2048), 2048);
  // Neither glyph is in the table, so each counts one em, 10 at size 10, 20 in all.
  EXPECT_DOUBLE_EQ(TextWidth(U"漢😀", FontWeight::kRegular, 10), 20);
  EXPECT_DOUBLE_EQ(TextWidth(U"", FontWeight::kRegular, 10), 0);
}

// The exact documents of a few badges, checked by eye in Chromium (docs/badges.png), kept in
// tests/badge/golden/; VORMEL_UPDATE_GOLDEN=1 rewrites them after a change of design.
TEST(BadgeSvg, GoldenBadges) {
  // The last case is an error with an empty label, so its file holds a single, error-coloured
  // section.
  const struct {
    const char* file;
    const char* params;
    const char* label;
    const char* value;
    bool error;
  } kCases[] = {
      {"flat.svg", "df=a", "views", "1234", false},
      {"for-the-badge-dark.svg", "style=for-the-badge,theme=dark,color=brightgreen", "downloads",
       "12k", false},
      {"plastic-auto-hex.svg", "style=plastic,theme=auto,labelcolor=fff", "état", "1,234", false},
      {"flat-square-error-alone.svg", "style=flat-square,color=blue", "", "no such counter", true},
  };
  // VORMEL_SOURCE_DIR points at the source tree, so the files are found whatever the working
  // directory.
  const std::string dir = std::string(VORMEL_SOURCE_DIR) + "/tests/badge/golden/";
  for (const auto& c : kCases) {
    const std::string svg = DrawBadge(ParseBadgeParams(c.params), c.label, c.value, c.error);
    // With the variable set, the file is written before it is read back, so the comparison passes
    // by construction; only a run without it checks anything.
    if (std::getenv("VORMEL_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(dir + c.file, std::ios::binary) << svg;
    }
    std::ifstream in(dir + c.file, std::ios::binary);
    // A missing golden file reads as empty and fails the comparison.
    const std::string golden((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(svg, golden) << c.file;
  }
}

// Reads a badge back: well-formed, its texts as given (cleaned), its fills, and widths that
// add up: each section holds its text's measured width plus the style's padding.
struct Drawn {
  // error marks the value as an error text: the "bad color" case expects the error fill #e05d44
  // although color=green was asked for.
  std::string params;
  std::string label;
  std::string value;
  bool error = false;
};

// Sections must follow each other from x = 0, each text centred in its own, and the root width
// must be their sum. The accessible name and the first title join the texts with ": ", so a badge
// of "views" and "0" is named "views: 0".
void CheckParsed(const Drawn& d, const std::vector<std::string>& fills,
                 const std::vector<std::string>& texts, double padding, int height) {
  const std::string svg = DrawBadge(ParseBadgeParams(d.params.c_str()), d.label, d.value, d.error);
  SCOPED_TRACE(d.params + " | " + d.label + " | " + d.value + "\n" + svg);
  const SvgDocument doc(svg);
  ASSERT_TRUE(doc.wellFormed) << doc.error;
  const SvgElement& root = doc.elements.front();
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.Attr("height"), std::to_string(height));
  EXPECT_EQ(svg.find("href"), std::string::npos) << "nothing outside the document";

  // Section rectangles: those with a solid fill; the gloss and the clip are not sections.
  std::vector<const SvgElement*> sections;
  for (const SvgElement* rect : doc.All("rect")) {
    // Only a rect whose fill starts with '#' and that has no rx counts; any other rect is skipped.
    if (rect->Attr("fill").starts_with("#") && rect->Attr("rx").empty()) sections.push_back(rect);
  }
  ASSERT_EQ(sections.size(), fills.size());
  int x = 0;
  std::vector<const SvgElement*> drawn;  // the texts, shadows left out
  for (const SvgElement* text : doc.All("text")) {
    if (text->Attr("aria-hidden").empty()) drawn.push_back(text);
  }
  ASSERT_EQ(drawn.size(), texts.size());
  std::string name;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i]->Attr("fill"), fills[i]) << i;
    // x and width are read as integers, so section edges are whole pixels, and the 0.6 below
    // allows for a width rounded from a fractional text length plus padding.
    EXPECT_EQ(std::atoi(sections[i]->Attr("x").c_str()), x) << i;
    const int width = std::atoi(sections[i]->Attr("width").c_str());
    EXPECT_EQ(drawn[i]->text, texts[i]);
    name += (i ? ": " : "") + texts[i];
    const double textLength = std::atof(drawn[i]->Attr("textLength").c_str());
    EXPECT_NEAR(width, textLength + 2 * padding, 0.6) << i;
    // A section at 0 of width 37 must centre its text at 18.5.
    EXPECT_DOUBLE_EQ(std::atof(drawn[i]->Attr("x").c_str()), x + width / 2.0) << i;
    x += width;
  }
  // The root width equals the last running x, the total of all sections.
  EXPECT_EQ(root.Attr("width"), std::to_string(x));
  EXPECT_EQ(root.Attr("aria-label"), name);
  ASSERT_FALSE(doc.All("title").empty());
  EXPECT_EQ(doc.All("title")[0]->text, name);
}

// Padding is 6 per side, 10 for for-the-badge, which is 28 high against 20 and upper-cases both
// texts; plastic is 18 high. labelcolor fills the first section and color the second; dark changes
// both defaults while auto keeps the light ones. An empty label, or one of control bytes only,
// leaves a single section.
TEST(BadgeSvg, ParsedBadgesOfEveryLook) {
  const struct {
    Drawn drawn;
    std::vector<std::string> fills;
    std::vector<std::string> texts;
    double padding;
    int height;
  } kCases[] = {
      {{"", "views", "0"}, {"#555", "#007ec6"}, {"views", "0"}, 6, 20},
      {{"color=red,labelcolor=blue", "a", "b"}, {"#007ec6", "#e05d44"}, {"a", "b"}, 6, 20},
      {{"theme=dark", "views", "12"}, {"#3d444d", "#1f6feb"}, {"views", "12"}, 6, 20},
      {{"theme=dark,color=abc", "views", "12"}, {"#3d444d", "#aabbcc"}, {"views", "12"}, 6, 20},
      {{"theme=auto,color=yellow", "views", "12"}, {"#555", "#dfb317"}, {"views", "12"}, 6, 20},
      {{"style=flat-square", "views", "1,234"}, {"#555", "#007ec6"}, {"views", "1,234"}, 6, 20},
      {{"style=plastic,color=orange", "x", "7"}, {"#555", "#fe7d37"}, {"x", "7"}, 6, 18},
      {{"style=for-the-badge", "views", "1.2k"}, {"#555", "#007ec6"}, {"VIEWS", "1.2K"}, 10, 28},
      {{"style=for-the-badge", "straße ǆ", "ok"}, {"#555", "#007ec6"}, {"STRAßE ǆ", "OK"}, 10, 28},
      {{"", "", "42"}, {"#007ec6"}, {"42"}, 6, 20},
      {{"", "\x01\x02", "42"}, {"#007ec6"}, {"42"}, 6, 20},
      {{"color=green", "views", "bad color", true},
       {"#555", "#e05d44"},
       {"views", "bad color"},
       6,
       20},
      {{"", "Grüße, мир", "ελληνικά"}, {"#555", "#007ec6"}, {"Grüße, мир", "ελληνικά"}, 6, 20},
      {{"", "\"'<&>", "a&amp;b"}, {"#555", "#007ec6"}, {"\"'<&>", "a&amp;b"}, 6, 20},
      {{"", "bell\x07 tab\t del\x7f", "x\xffy"},
       {"#555", "#007ec6"},
       {"bell tab del", "x\xef\xbf\xbdy"},
       6,
       20},
      {{"", std::string(300, 'W'), std::string(300, '9')},
       {"#555", "#007ec6"},
       {std::string(39, 'W') + "\xe2\x80\xa6", std::string(39, '9') + "\xe2\x80\xa6"},
       6,
       20},
  };
  for (const auto& c : kCases) CheckParsed(c.drawn, c.fills, c.texts, c.padding, c.height);
}

// Uncut, 1000 quotes escaped to six bytes in four places would be 24,000 bytes; cut to 40
// characters before escaping, they are at most 960, so the document stays under 4000.
TEST(BadgeSvg, BoundedInSizeWhateverTheText) {
  // The worst text per character: quotes escape to six bytes, in four places.
  const std::string quotes(1000, '"');
  const std::string svg =
      DrawBadge(ParseBadgeParams("style=for-the-badge,theme=auto"), quotes, quotes, false);
  EXPECT_TRUE(SvgDocument(svg).wellFormed);
  EXPECT_LT(svg.size(), 4000u);
  // A default badge with the widest 32-bit value stays within 1200 bytes.
  EXPECT_LE(DrawBadge(ParseBadgeParams("df=a"), "views", "2147483647", false).size(), 1200u)
      << "a default badge";
}

}  // namespace
}  // namespace vormel::testing
