/*
 * Tests ParseParams, which turns a comma-separated list of key=value items into a RenderParams,
 * and ShownDays, which maps a shown figure to its number of days. The cases pin down several
 * things: the defaults for missing text, that keys match in any case, and the accepted range of
 * each value. They also check that a malformed item leaves the default or the earlier valid value
 * in place, and that a later item overrides an earlier one with the same key.
 */
#include "abi/render_params.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vormel {
namespace {

TEST(ParseParams, DefaultsForEmptyAndNull) {
  // A null pointer and an empty string give the same defaults, and both set the empty flag.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    RenderParams p = ParseParams(text);
    EXPECT_TRUE(p.empty);
    EXPECT_EQ(p.display, DisplayMode::kCounter);
    EXPECT_FALSE(p.hasName);
    EXPECT_EQ(p.style, 0);
    EXPECT_EQ(p.frame, 2);
    EXPECT_EQ(p.minDigits, 1);
    EXPECT_TRUE(p.count);
    EXPECT_FALSE(p.transparent);
  }
}

TEST(ParseParams, EveryKeyCaseInsensitive) {
  // Keys and word values match in any case, but the df= value keeps its own case. Style letters
  // count from a, so H gives 7. Colour parts are split by ';'.
  RenderParams p = ParseParams(
      "DISPLAY=Clock,Df=My Counter,dD=H,fT=20,FRGB=255;0;7,Digits=32,GROUP=YES,count=NO,"
      "bg=1;2;3,Hours=12,DateFmt=DMY,TZ=-0530");
  EXPECT_FALSE(p.empty);
  EXPECT_EQ(p.display, DisplayMode::kClock);
  EXPECT_STREQ(p.name, "My Counter");
  EXPECT_EQ(p.style, 7);
  EXPECT_EQ(p.frame, 20);
  EXPECT_EQ(p.frameColour, (Rgb{255, 0, 7}));
  EXPECT_EQ(p.minDigits, 32);
  EXPECT_TRUE(p.group);
  EXPECT_FALSE(p.count);
  EXPECT_TRUE(p.hasBackground);
  EXPECT_EQ(p.background, (Rgb{1, 2, 3}));
  EXPECT_TRUE(p.hours12);
  EXPECT_EQ(p.dateOrder, DateOrder::kDmy);
  EXPECT_TRUE(p.hasTz);
  // -0530 is read as a sign, two hour digits and two minute digits: -(5*60+30) = -330 minutes.
  EXPECT_EQ(p.tzOffsetMinutes, -(5 * 60 + 30));
}

// Malformed values leave the default (or the earlier valid value) in place.
TEST(ParseParams, MalformedItemsIgnored) {
  struct Case {
    const char* text;
    int style, frame, digits;
    Rgb frameColour;
    bool hasTz;
  };
  const Rgb grey{160, 160, 160};
  // Each row records the accepted range: dd takes one letter from a to h, ft takes 0 to 20, and
  // digits takes 1 to 32. frgb needs exactly three parts from 0 to 255, and tz needs a sign and
  // four digits with hours under 24 and minutes under 60. Empty items, items without '=', empty
  // keys or values and unknown keys are skipped, and later items still apply.
  const Case cases[] = {
      {"dd=i", 0, 2, 1, grey, false},
      {"dd=bb", 0, 2, 1, grey, false},
      {"dd=b,dd=z", 1, 2, 1, grey, false},
      {"ft=21", 0, 2, 1, grey, false},
      {"ft=-1", 0, 2, 1, grey, false},
      {"ft=0", 0, 0, 1, grey, false},
      {"ft=5x", 0, 2, 1, grey, false},
      {"digits=0", 0, 2, 1, grey, false},
      {"digits=33", 0, 2, 1, grey, false},
      {"frgb=256;0;0", 0, 2, 1, grey, false},
      {"frgb=1;2", 0, 2, 1, grey, false},
      {"frgb=1;2;3;4", 0, 2, 1, grey, false},
      {"frgb=;;", 0, 2, 1, grey, false},
      {"tz=+2400", 0, 2, 1, grey, false},
      {"tz=0900", 0, 2, 1, grey, false},
      {"tz=+09:00", 0, 2, 1, grey, false},
      {"tz=+1460", 0, 2, 1, grey, false},
      {",,=,dd,ft=,=3,nokey,zz=9,dd=c", 2, 2, 1, grey, false},
      {"future=1;2;3,dd=d,ft=7", 3, 7, 1, grey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RenderParams p = ParseParams(c.text);
    EXPECT_EQ(p.style, c.style);
    EXPECT_EQ(p.frame, c.frame);
    EXPECT_EQ(p.minDigits, c.digits);
    EXPECT_EQ(p.frameColour, c.frameColour);
    EXPECT_EQ(p.hasTz, c.hasTz);
  }
}

TEST(ParseParams, LitValidity) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A valid lit is an optional '-' followed by digits, with leading zeros kept; 32 digits pass and
  // 33 fail.
  const Case cases[] = {
      {"lit=0", true},
      {"lit=-00000012", true},
      {"lit=12345678901234567890123456789012", true},
      {"lit=-1234567890123456789012345678901", true},
      {"lit=123456789012345678901234567890123", false},
      {"lit=", false},
      {"lit=-", false},
      {"lit=+5", false},
      {"lit=1 2", false},
      {"lit=12a", false},
      {"lit=--1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RenderParams p = ParseParams(c.text);
    // hasLit is set even for an invalid value, so a bad lit can be told apart from no lit.
    EXPECT_TRUE(p.hasLit);
    EXPECT_EQ(p.litValid, c.valid);
    if (c.valid) {
      // A valid lit is stored exactly as written: the text after the first '='.
      EXPECT_STREQ(p.lit, std::strchr(c.text, '=') + 1);
    }
  }
}

TEST(ParseParams, NameKeepsSeparatorsAndLimitsLength) {
  // The name runs to the next comma, so '=' and ';' inside it are kept.
  EXPECT_STREQ(ParseParams("df=a=b;c").name, "a=b;c");
  // 256 characters is too long: the name is left empty and nameTooLong is set. 255 characters is
  // accepted.
  std::string longName = "df=" + std::string(256, 'x');
  RenderParams p = ParseParams(longName.c_str());
  EXPECT_TRUE(p.nameTooLong);
  EXPECT_STREQ(p.name, "");
  EXPECT_FALSE(ParseParams(("df=" + std::string(255, 'x')).c_str()).nameTooLong);
}

// show= names a figure in any case; a value it does not know leaves the earlier one, as every
// malformed value does.
TEST(ParseParams, ShownFigure) {
  // The figures map to days as total 0, today 1, week 7 and month 30. Both "7d" and "week" name
  // the week figure, and the position of show= relative to df= makes no difference.
  const struct {
    const char* text;
    ShownFigure show;
    int days;
  } kCases[] = {
      {"df=a", ShownFigure::kTotal, 0},
      {"df=a,show=TODAY", ShownFigure::kToday, 1},
      {"show=7d,df=a", ShownFigure::kWeek, 7},
      {"show=30D", ShownFigure::kMonth, 30},
      {"show=7d,show=week", ShownFigure::kWeek, 7},
      {"show=7d,show=total", ShownFigure::kTotal, 0},
      {"show=1d", ShownFigure::kTotal, 0},
      {"show=", ShownFigure::kTotal, 0},
  };
  for (const auto& c : kCases) {
    const RenderParams p = ParseParams(c.text);
    EXPECT_EQ(p.show, c.show) << c.text;
    EXPECT_EQ(ShownDays(p.show), c.days) << c.text;
  }
}

TEST(ParseParams, BackgroundNoneAndColourOverrideEachOther) {
  // bg=none and bg=r;g;b each clear the other, so the last one wins. A value that is neither, such
  // as red, sets neither flag.
  RenderParams p = ParseParams("bg=none");
  EXPECT_TRUE(p.transparent);
  p = ParseParams("bg=none,bg=9;9;9");
  EXPECT_FALSE(p.transparent);
  EXPECT_TRUE(p.hasBackground);
  p = ParseParams("bg=9;9;9,bg=NONE");
  EXPECT_TRUE(p.transparent);
  EXPECT_FALSE(p.hasBackground);
  p = ParseParams("bg=red");
  EXPECT_FALSE(p.transparent);
  EXPECT_FALSE(p.hasBackground);
}

}  // namespace
}  // namespace vormel
