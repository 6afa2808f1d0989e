/*
 * Tests the GIF renderer by decoding its output with giflib and checking it against the style
 * bitmaps: every style, frames and their bevel colours, zero fill, grouping and sign, transparency
 * and colour overrides, the '?' error image and the output buffer's bounds. The second part tests
 * the image cache: cached renders must decode like fresh ones across hits, misses and
 * replacements, an image used often enough must come back as giflib's own bytes, and sizes must
 * stay within set factors of giflib's. RenderText goes through the request path; Render calls the
 * fresh, cached or giflib encoder directly.
 */
#include "renderer/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "abi/render_block.h"
#include "renderer/glyphs.h"
#include "renderer/request.h"
#include "tests/renderer/gif_decode.h"

namespace vormel {
namespace {

using testing::CompareGlyphs;
using testing::DecodedGif;
using testing::DecodeGif;
using testing::RenderText;

TEST(Image, EveryStyleDrawsItsGlyphs) {
  for (int s = 0; s < kStyleCount; ++s) {
    // Styles are chosen by letter: dd=a is style 0, dd=b style 1, and so on up to kStyleCount - 1.
    std::string letter(1, static_cast<char>('a' + s));
    SCOPED_TRACE(letter);
    DecodedGif image = RenderText(("lit=-9876543210,ft=3,group=yes,dd=" + letter).c_str());
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(image.gif89);
    // group=yes puts a comma every three digits from the right and keeps the minus, so -9876543210
    // draws as -9,876,543,210 inside a frame of 3.
    EXPECT_EQ(CompareGlyphs(image, s, 3, "-9,876,543,210"), "");
    const Style& style = GetStyle(s);
    EXPECT_EQ(image.palette[kIndexBackground], style.background);
    // The coverage shades start at kIndexInk, so kIndexInk + kCoverageMax holds the style's full
    // ink colour.
    EXPECT_EQ(image.palette[kIndexInk + kCoverageMax], style.ink);
    // -1 means the decoder found no transparent index: the background is opaque unless asked
    // otherwise.
    EXPECT_EQ(image.transparentIndex, -1);
  }
}

TEST(Image, StylesDifferInSizeColourAndShape) {
  DecodedGif images[kStyleCount];
  for (int s = 0; s < kStyleCount; ++s) {
    images[s] =
        RenderText(("lit=0123456789,dd=" + std::string(1, static_cast<char>('a' + s))).c_str());
    ASSERT_TRUE(images[s].ok);
  }
  for (int a = 0; a < kStyleCount; ++a) {
    for (int b = a + 1; b < kStyleCount; ++b) {
      SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
      // No two styles may share both the full-ink colour and palette entry 0.
      EXPECT_FALSE(images[a].palette[kIndexInk + kCoverageMax] ==
                       images[b].palette[kIndexInk + kCoverageMax] &&
                   images[a].palette[0] == images[b].palette[0]);
      // Nor may two styles draw the same size and pixels, so the styles differ in shape as well as
      // in colour.
      EXPECT_FALSE(images[a].width == images[b].width && images[a].height == images[b].height &&
                   images[a].pixels == images[b].pixels);
    }
  }
}

TEST(Image, FrameBevelAndColour) {
  struct Case {
    int frame;
  };
  for (int frame : {0, 1, 2, 5, 10, 20}) {
    SCOPED_TRACE(frame);
    DecodedGif image =
        RenderText(("lit=7,dd=c,frgb=200;100;50,ft=" + std::to_string(frame)).c_str());
    ASSERT_EQ(CompareGlyphs(image, 2, frame, "7"), "");
    int w = image.width;
    int h = image.height;
    if (frame == 0) {
      EXPECT_EQ(image.At(0, 0), kIndexBackground);
      EXPECT_EQ(image.At(w - 1, h - 1), kIndexBackground);
      continue;
    }
    // frgb sets the base frame colour; the light and dark bevel shades have their own indices.
    EXPECT_EQ(image.palette[kIndexBase], (Rgb{200, 100, 50}));
    // Raised outer edge: light on top and left, dark on bottom and right.
    EXPECT_EQ(image.At(0, h / 2), kIndexLight);
    EXPECT_EQ(image.At(w / 2, 0), kIndexLight);
    EXPECT_EQ(image.At(w - 1, h / 2), kIndexDark);
    EXPECT_EQ(image.At(w / 2, h - 1), kIndexDark);
    // Every pixel of the band is a frame colour; the first pixel inside is background.
    for (int d = 0; d < frame; ++d) {
      // Only the left and right bands on the middle row are checked: frame 5 checks x = 0..4 and
      // w-5..w-1.
      for (int x : {d, w - 1 - d}) {
        int index = image.At(x, h / 2);
        EXPECT_TRUE(index == kIndexLight || index == kIndexDark || index == kIndexBase) << x;
      }
    }
    // The first pixel past the band, at x = frame and at y = frame, must be background, so the
    // band is exactly frame pixels wide.
    EXPECT_EQ(image.At(frame, h / 2), kIndexBackground);
    EXPECT_EQ(image.At(w / 2, frame), kIndexBackground);
  }
}

TEST(Image, ZeroFillGroupingAndSign) {
  struct Case {
    const char* parameters;
    const char* drawn;
  };
  // digits is a minimum width filled with zeros after the sign: -42 with digits=4 draws -0042, and
  // a longer number is not cut, so digits=1 still draws 42. Grouping covers the zero fill too: 5
  // with seven digits draws 0,000,005.
  const Case cases[] = {
      {"lit=42,digits=5", "00042"},
      {"lit=42,digits=1", "42"},
      {"lit=00042", "00042"},
      {"lit=-42,digits=4", "-0042"},
      {"lit=1234567,group=yes", "1,234,567"},
      {"lit=123456,group=yes", "123,456"},
      {"lit=12,group=yes", "12"},
      {"lit=5,digits=7,group=yes", "0,000,005"},
      {"lit=-1234,group=yes", "-1,234"},
      {"lit=1234567,group=no", "1234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // Every case draws in style 1 and is compared at frame 2, the width used whenever ft is not
    // given.
    EXPECT_EQ(
        CompareGlyphs(RenderText((std::string(c.parameters) + ",dd=b").c_str()), 1, 2, c.drawn),
        "");
  }
}

TEST(Image, TransparentBackgroundAndColourOverride) {
  DecodedGif clear = RenderText("lit=8,bg=none,ft=0,dd=g");
  ASSERT_TRUE(clear.ok);
  // bg=none makes the background index the GIF's transparent one; with ft=0 the corner is that
  // background.
  EXPECT_EQ(clear.transparentIndex, kIndexBackground);
  EXPECT_EQ(clear.At(0, 0), kIndexBackground);
  EXPECT_EQ(CompareGlyphs(clear, 6, 0, "8"), "");

  DecodedGif coloured = RenderText("lit=8,bg=1;2;3,dd=g");
  ASSERT_TRUE(coloured.ok);
  EXPECT_EQ(coloured.transparentIndex, -1);
  EXPECT_EQ(coloured.palette[kIndexBackground], (Rgb{1, 2, 3}));
  // The odometer's drums stay opaque on a transparent background.
  DecodedGif drums = RenderText("lit=8,bg=none,dd=e");
  EXPECT_EQ(drums.transparentIndex, kIndexBackground);
  EXPECT_EQ(CompareGlyphs(drums, 4, 2, "8"), "");
  EXPECT_NE(drums.palette[kIndexCell], drums.palette[kIndexBackground]);
}

TEST(Image, ErrorImageForEveryErrorCase) {
  // The cases are no parameters, an unknown counter, a literal that is not a number, empty or a
  // lone minus, a style with nothing to show, an empty name, a display with no counter, 33 digits
  // (one more than the 32 that still render), and a repeated lit whose second value is not a
  // number.
  const char* cases[] = {"",
                         "df=missing",
                         "lit=12a",
                         "lit=",
                         "lit=-",
                         "dd=c",
                         "df=",
                         "display=counter",
                         "lit=123456789012345678901234567890123",
                         "lit=1,digits=1,dd=c,lit=x"};
  for (const char* parameters : cases) {
    SCOPED_TRACE(parameters);
    DecodedGif image = RenderText(parameters);
    // Only cases naming dd=c draw in style 2; the others use style 0, all at frame 2.
    int style = std::string(parameters).find("dd=c") != std::string::npos ? 2 : 0;
    EXPECT_EQ(CompareGlyphs(image, style, 2, "?"), "");
  }
  // The error keeps the chosen style and frame.
  EXPECT_EQ(CompareGlyphs(RenderText("df=missing,dd=h,ft=9"), 7, 9, "?"), "");
}

TEST(Image, LongestInputsStayWithinTheBuffer) {
  const std::string longest[] = {
      "lit=12345678901234567890123456789012,group=yes,ft=20",
      "lit=-1234567890123456789012345678901,group=yes,ft=20,frgb=1;2;3",
      "lit=98765432109876543210987654321098,ft=20,bg=none",
      "lit=1,digits=32,group=yes,ft=20",
      "display=date,datefmt=dmy,ft=20",
  };
  for (int s = 0; s < kStyleCount; ++s) {
    for (const std::string& text : longest) {
      std::string parameters = text + ",dd=" + std::string(1, static_cast<char>('a' + s));
      SCOPED_TRACE(parameters);
      // The table arrays stay empty, so only lit= and the date can render. out has 64 guard bytes
      // past the capacity set to 0xA5; any changed guard byte shows a write past
      // kRenderOutputCapacity.
      char names[8192] = {};
      std::int32_t values[1000] = {};
      std::int32_t lengths[1000] = {};
      unsigned char out[kRenderOutputCapacity + 64];
      std::fill(std::begin(out), std::end(out), 0xA5);
      RenderBlock block{parameters.c_str(), names, values, lengths, 0, 0, out};
      // Each time is turned into civil time at offset 0, so the date drawn does not depend on the
      // machine's zone.
      int n = RenderRequest(block, 0, [](std::time_t t) { return CivilAtOffset(t, 0); });
      ASSERT_GT(n, 0);
      ASSERT_LE(n, kRenderOutputCapacity);
      for (int i = kRenderOutputCapacity; i < kRenderOutputCapacity + 64; ++i)
        ASSERT_EQ(out[i], 0xA5);
      DecodedGif image = DecodeGif(out, n);
      ASSERT_TRUE(image.ok);
      // These still fit: they draw their digits, not the error mark.
      EXPECT_GT(image.width, 150);
    }
  }
}

TEST(Image, TooSmallBufferFailsAndErrorImageAlwaysFits) {
  unsigned char out[kRenderOutputCapacity];
  ImageOptions options;
  options.frame = 20;
  // Eight digits in frame 20 do not fit in 200 bytes, so -1; empty text and kMaxCells + 1 cells
  // fail however much room there is.
  EXPECT_EQ(RenderCells("12345678", options, out, 200), -1);
  EXPECT_EQ(RenderCells("", options, out, kRenderOutputCapacity), -1);
  EXPECT_EQ(
      RenderCells(std::string(kMaxCells + 1, '1').c_str(), options, out, kRenderOutputCapacity),
      -1);
  for (int s = 0; s < kStyleCount; ++s) {
    options.style = s;
    int n = RenderError(options, out, kRenderOutputCapacity);
    ASSERT_GT(n, 0);
    // For every style at frame 20 the error image must stay under a quarter of the capacity.
    EXPECT_LT(n, kRenderOutputCapacity / 4);
    EXPECT_EQ(CompareGlyphs(DecodeGif(out, n), s, 20, "?"), "");
  }
}

}  // namespace
}  // namespace vormel

namespace vormel {
namespace {

// Neighbouring rows differ in one thing the image depends on; a cache key that missed any of
// them would hand one row the other's image.
struct CachedCase {
  const char* text;
  ImageOptions options;
};

ImageOptions With(int style, int frame, Rgb frameColour, bool transparent, bool hasBackground,
                  Rgb background) {
  ImageOptions o;
  o.style = style;
  o.frame = frame;
  o.frameColour = frameColour;
  o.transparent = transparent;
  o.hasBackground = hasBackground;
  o.background = background;
  return o;
}

// From the second row on, each row changes one field of the row above, as its trailing comment
// names; the last three add a clock, a date and the error mark.
const CachedCase kCachedCases[] = {
    {"12345678", With(2, 5, {160, 160, 160}, false, false, {})},
    {"12345679", With(2, 5, {160, 160, 160}, false, false, {})},       // text
    {"12345679", With(3, 5, {160, 160, 160}, false, false, {})},       // style
    {"12345679", With(3, 6, {160, 160, 160}, false, false, {})},       // frame
    {"12345679", With(3, 6, {160, 161, 160}, false, false, {})},       // frame colour
    {"12345679", With(3, 6, {160, 161, 160}, true, false, {})},        // transparency
    {"12345679", With(3, 6, {160, 161, 160}, true, true, {1, 2, 3})},  // background
    {"12345679", With(3, 6, {160, 161, 160}, true, true, {1, 2, 4})},  // background colour
    {"1234567", With(3, 6, {160, 161, 160}, true, true, {1, 2, 4})},   // shorter text
    {"12:34:56", With(0, 2, {160, 160, 160}, false, false, {})},
    {"2024/05/06", With(7, 0, {160, 160, 160}, false, false, {})},
    {"?", With(1, 20, {0, 0, 0}, false, false, {})},
};

enum class Path { kFresh, kCached, kGiflib };

std::string Render(Path path, const CachedCase& c, int capacity = kRenderOutputCapacity) {
  unsigned char out[kRenderOutputCapacity];
  // Cached goes through this thread's cache, fresh renders anew, and the rest use giflib's encoder
  // on the same cells.
  int n = path == Path::kCached ? RenderCellsCached(c.text, c.options, out, capacity)
          : path == Path::kFresh
              ? RenderCells(c.text, c.options, out, capacity)
              : RenderCellsWith(GifEncoder::kGiflib, c.text, c.options, out, capacity);
  // A failure becomes "<failed>", which no GIF equals, since a GIF starts with its signature.
  return n < 0 ? "<failed>" : std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// Empty when both images decode to the same size, palette, transparency and pixels.
std::string PixelDifference(const std::string& a, const std::string& b) {
  const DecodedGif x =
      DecodeGif(reinterpret_cast<const unsigned char*>(a.data()), static_cast<int>(a.size()));
  const DecodedGif y =
      DecodeGif(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
  if (!x.ok || !y.ok) return "does not decode";
  if (x.width != y.width || x.height != y.height) return "size differs";
  if (x.palette != y.palette || x.transparentIndex != y.transparentIndex) return "colours differ";
  return x.pixels == y.pixels ? "" : "pixels differ";
}

// Uses of one image in a row, enough for any image to be coded again by giflib.
constexpr int kManyUses = 8;

TEST(ImageCache, EveryHitAndMissHasTheFreshRendersPixels) {
  // Three rounds: more cases than cache entries, so later rounds mix hits with replacements.
  for (int round = 0; round < 3; ++round) {
    for (const CachedCase& c : kCachedCases) {
      SCOPED_TRACE(std::string(c.text) + " round " + std::to_string(round));
      const std::string fresh = Render(Path::kFresh, c);
      ASSERT_NE(fresh, "<failed>");
      // The first use of each case in a round may be a miss, later ones hits; each must decode
      // like the fresh render.
      for (int use = 0; use < 2 + round; ++use)
        EXPECT_EQ(PixelDifference(Render(Path::kCached, c), fresh), "");
    }
  }
}

// Fills this thread's cache with images no case draws, so the next use of a case is a miss.
void FillCacheWithOthers() {
  // Style 4 with frame 7 and frame colour 1;1;1 matches no row of kCachedCases, so none of these
  // twelve images is one a case would hit.
  const char* const texts[] = {"1",         "11",         "111",         "1111",
                               "11111",     "111111",     "1111111",     "11111111",
                               "111111111", "1111111111", "11111111111", "111111111111"};
  for (const char* text : texts) {
    ASSERT_NE(Render(Path::kCached, {text, With(4, 7, {1, 1, 1}, false, false, {})}), "<failed>");
  }
}

// An image's first use from the cache is the fresh render itself; after enough uses it is
// giflib's coding of the same pixels, byte for byte, and stays so while other images come and
// go beside it.
TEST(ImageCache, AnImageThatKeepsComingBackIsServedAsGiflibCodesIt) {
  for (const CachedCase& c : kCachedCases) {
    SCOPED_TRACE(c.text);
    const std::string giflib = Render(Path::kGiflib, c);
    ASSERT_NE(giflib, "<failed>");
    FillCacheWithOthers();
    // After the fill the first cached use is a miss and gives exactly the fresh bytes.
    EXPECT_EQ(Render(Path::kCached, c), Render(Path::kFresh, c));
    std::string seen;
    for (int use = 0; use < kManyUses; ++use) seen = Render(Path::kCached, c);
    EXPECT_EQ(seen, giflib);
    // Another text with the same options is a miss served fresh, and c must still come back as
    // giflib's bytes after it.
    const CachedCase other{"0", c.options};
    EXPECT_EQ(Render(Path::kCached, other), Render(Path::kFresh, other));
    EXPECT_EQ(Render(Path::kCached, c), giflib);
  }
}

TEST(ImageCache, ACachedImageTooLargeForTheBufferFails) {
  const CachedCase& c = kCachedCases[0];
  std::string image;
  for (int use = 0; use < kManyUses; ++use) image = Render(Path::kCached, c);
  ASSERT_NE(image, "<failed>");
  // One byte less than the cached image's size fails with -1 rather than truncating; the exact
  // size succeeds.
  EXPECT_EQ(Render(Path::kCached, c, static_cast<int>(image.size()) - 1), "<failed>");
  EXPECT_EQ(Render(Path::kCached, c, static_cast<int>(image.size())), image);
}

// Bytes per image against giflib's coding of the same pixels, for every style, the date and the
// clock: images that repeat (fixed digits, date, clock, a shown counter) end up at giflib's
// size; an advancing counter is spliced from codes made in advance, at most this much larger.
struct SizeCase {
  const char* text;
  int style;
  int frame;
  // Style 7's spliced image may reach 2.8 × giflib's size, e.g. 2800 bytes against 1000.
  double splicedAtMost;  // × giflib's size, for the spliced image of an advancing counter
};

const SizeCase kSizeCases[] = {
    {"12345678", 0, 2, 2.2}, {"12345678", 1, 2, 1.9}, {"12345678", 2, 2, 2.2},
    {"12345678", 3, 2, 2.1}, {"12345678", 4, 2, 2.0}, {"12345678", 5, 2, 2.5},
    {"12345678", 6, 2, 2.2}, {"12345678", 7, 2, 2.8}, {"2024/06/10", 2, 2, 2.3},
    {"23:59:58", 0, 2, 2.3}, {"12345678", 2, 5, 2.4},
};

TEST(ImageSize, RepeatedImagesAreAtMostAQuarterLargerThanGiflibs) {
  for (const SizeCase& sc : kSizeCases) {
    SCOPED_TRACE(std::string(sc.text) + " style " + std::to_string(sc.style) + " frame " +
                 std::to_string(sc.frame));
    CachedCase c{sc.text, With(sc.style, sc.frame, {160, 160, 160}, false, false, {})};
    const std::string giflib = Render(Path::kGiflib, c);
    const std::string spliced = Render(Path::kFresh, c);
    ASSERT_NE(giflib, "<failed>");
    // Splicing changes only the coding: the fresh render must decode to giflib's pixels before its
    // size is judged.
    ASSERT_EQ(PixelDifference(spliced, giflib), "");
    EXPECT_LE(static_cast<double>(spliced.size()),
              sc.splicedAtMost * static_cast<double>(giflib.size()));
    std::string repeated;
    for (int use = 0; use < kManyUses; ++use) repeated = Render(Path::kCached, c);
    EXPECT_EQ(PixelDifference(repeated, giflib), "");
    // After kManyUses cached uses the image must be at most 1.25 × giflib's size, e.g. 1250 bytes
    // against 1000.
    EXPECT_LE(static_cast<double>(repeated.size()), 1.25 * static_cast<double>(giflib.size()));
  }
}

TEST(ImageCache, EmptyOrOverlongTextFailsAsUncached) {
  const ImageOptions o;
  unsigned char out[kRenderOutputCapacity];
  // The cache refuses what RenderCells refuses: empty text and kMaxCells + 1 cells both give -1.
  EXPECT_EQ(RenderCellsCached("", o, out, kRenderOutputCapacity), -1);
  const std::string longText(kMaxCells + 1, '1');
  EXPECT_EQ(RenderCellsCached(longText.c_str(), o, out, kRenderOutputCapacity), -1);
}

}  // namespace
}  // namespace vormel
