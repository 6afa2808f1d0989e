/*
 * Builds the palette and layout for a row of glyphs and encodes it as a GIF: first by splicing
 * codes prepared in advance, then through giflib when that result does not fit. RenderCellsCached
 * sits in front of this. It leases a small cache from a pool, so one thread at a time uses it.
 * Each cache holds finished images, keyed by the options as drawn plus the text, and replaced
 * round robin. An image served from the cache often enough is coded again by giflib and kept in
 * that form when it is smaller.
 */
#include "renderer/image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "abi/render_block.h"
#include "renderer/bit_string.h"
#include "renderer/cache_pool.h"
#include "renderer/gif_writer.h"
#include "renderer/glyphs.h"
#include "renderer/layout.h"
#include "renderer/spliced_image.h"

namespace vormel {
namespace {

// Linear mix with rounding, level parts of over and the rest of under; under 0 and over 255 at
// level 5 of 10 gives (0*5 + 255*5 + 5) / 10 = 128.
Rgb Blend(Rgb under, Rgb over, int level, int levels) {
  auto mix = [&](int a, int b) {
    return static_cast<std::uint8_t>((a * (levels - level) + b * level + levels / 2) / levels);
  };
  return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b)};
}

// Scales each channel by a percentage, capped at 255; at 50, a channel of 200 becomes 100.
Rgb Scale(Rgb c, int percent) {
  auto s = [&](int v) { return static_cast<std::uint8_t>(std::min(255, v * percent / 100)); };
  return {s(c.r), s(c.g), s(c.b)};
}

// What decides an image: the options as drawn (frame clamped) and the text.
struct CacheKey {
  // The options take 9 bytes of the 16 reserved, followed by at most kMaxCells text bytes.
  std::uint8_t bytes[16 + kMaxCells] = {};
  int length = 0;
};

// Fails on an empty or over-long text. The frame is clamped, so widths that draw alike share an
// entry. Background bytes are zero when no background is set, so an unused colour never splits
// entries.
bool MakeKey(const char* text, const ImageOptions& o, CacheKey& key) {
  std::size_t n = std::strlen(text);
  if (n == 0 || n > kMaxCells) return false;
  std::uint8_t* k = key.bytes;
  *k++ = static_cast<std::uint8_t>(o.style);
  *k++ = static_cast<std::uint8_t>(std::clamp(o.frame, 0, kMaxFrame));
  *k++ = o.frameColour.r;
  *k++ = o.frameColour.g;
  *k++ = o.frameColour.b;
  *k++ = static_cast<std::uint8_t>((o.transparent ? 1 : 0) | (o.hasBackground ? 2 : 0));
  *k++ = o.hasBackground ? o.background.r : 0;
  *k++ = o.hasBackground ? o.background.g : 0;
  *k++ = o.hasBackground ? o.background.b : 0;
  std::copy_n(text, n, k);  // a key of bytes, not a string: no NUL
  key.length = static_cast<int>(k - key.bytes) + static_cast<int>(n);
  return true;
}

constexpr int kCacheEntries = 8;

// An image drawn this many times from the cache is coded again by giflib: 30 to 80 µs once
// instead of 1 µs, for half the bytes on every later response. An image must have come back
// this often first, so texts that pass through the cache once cost no more than before.
constexpr int kHitsBeforeCompacting = 3;

struct CachedImage {
  CacheKey key;
  int length = -1;  // -1: empty
  int hits = 0;
  bool compact = false;  // coded by giflib
  unsigned char bytes[kRenderOutputCapacity];
};

struct ImageCache {
  CachedImage entries[kCacheEntries];
  int next = 0;  // replaced round robin
};

// One cache per image drawn at the same moment, up to this many; beyond them images are drawn
// without one.
constexpr std::size_t kImageCaches = 32;

}  // namespace

int RenderCellsCached(const char* text, const ImageOptions& options, unsigned char* out,
                      int capacity) {
  CacheKey key;
  // A text with no key is drawn uncached; RenderCells returns -1 for it.
  if (!MakeKey(text, options, key)) return RenderCells(text, options, out, capacity);
  static CachePool<ImageCache, kImageCaches> pool;
  // The lease keeps the cache to this call until it returns. When every cache is out, or one
  // cannot be built, the image is drawn uncached.
  const auto lease = pool.Take();
  ImageCache* cache = lease.get();
  if (cache == nullptr) return RenderCells(text, options, out, capacity);
  for (CachedImage& e : cache->entries) {
    if (e.length >= 0 && e.key.length == key.length &&
        std::memcmp(e.key.bytes, key.bytes, static_cast<std::size_t>(key.length)) == 0) {
      // A stored entry starts at hits 0, so the third hit from the cache triggers giflib. compact
      // is set before the attempt, so a failed or larger result is not tried again.
      if (!e.compact && ++e.hits >= kHitsBeforeCompacting) {
        e.compact = true;
        unsigned char compact[kRenderOutputCapacity];
        const int n =
            RenderCellsWith(GifEncoder::kGiflib, text, options, compact, kRenderOutputCapacity);
        // The giflib bytes replace the spliced ones only when they are strictly shorter.
        if (n >= 0 && n < e.length) {
          std::memcpy(e.bytes, compact, static_cast<std::size_t>(n));
          e.length = n;
        }
      }
      // Entries are stored against kRenderOutputCapacity, so a caller with a smaller capacity can
      // still be refused on a hit.
      if (e.length > capacity) return -1;
      std::memcpy(out, e.bytes, static_cast<std::size_t>(e.length));
      return e.length;
    }
  }
  // On a miss the round-robin slot is drawn into directly. That overwrites its old bytes, so a
  // failure must mark the slot empty.
  CachedImage& slot = cache->entries[cache->next];
  const int length = RenderCells(text, options, slot.bytes, kRenderOutputCapacity);
  if (length < 0 || length > capacity) {
    slot.length = -1;
    // An image that fits the cache but not the caller is not kept, and next stays put.
    return length < 0 ? length : -1;
  }
  slot.key = key;
  slot.length = length;
  slot.hits = 0;
  slot.compact = false;
  cache->next = (cache->next + 1) % kCacheEntries;
  std::memcpy(out, slot.bytes, static_cast<std::size_t>(length));
  return length;
}

int GlyphPixelIndex(std::uint8_t pixel, bool cells) {
  int level = pixel & kCoverageMask;
  // No coverage shows the cell colour in cell styles and the background otherwise. Pixel 0x0B
  // (ghost bit, level 3) maps to 8 + 3 = 11.
  if (level == 0) return cells ? kIndexCell : kIndexBackground;
  return ((pixel & kGhostBit) != 0 ? kIndexGhost : kIndexInk) + level;
}

ImageOptions ImageOptionsFrom(const RenderParams& p) {
  ImageOptions o;
  o.style = p.style;
  o.frame = p.frame;
  o.frameColour = p.frameColour;
  o.transparent = p.transparent;
  o.hasBackground = p.hasBackground;
  o.background = p.background;
  return o;
}

int RenderCells(const char* text, const ImageOptions& options, unsigned char* out, int capacity) {
  return RenderCellsWith(GifEncoder::kSplicedOrGiflib, text, options, out, capacity);
}

int RenderCellsWith(GifEncoder encoder, const char* text, const ImageOptions& options,
                    unsigned char* out, int capacity) {
  int glyphs[kMaxCells];
  int count = 0;
  // More than kMaxCells characters fails before any drawing starts.
  for (; text[count] != '\0'; ++count) {
    if (count == kMaxCells) return -1;
    glyphs[count] = GlyphForChar(text[count]);
  }
  if (count == 0) return -1;
  const Style& style = GetStyle(options.style);
  ImageOptions o = options;
  o.frame = std::clamp(o.frame, 0, kMaxFrame);
  Layout layout(o.style, o.frame, glyphs, count);

  Rgb background = o.hasBackground ? o.background : style.background;
  // Coverage ramps blend onto the cell colour in cell styles, because their glyphs sit on cells.
  Rgb under = style.cells ? style.cell : background;
  Rgb palette[kPaletteSize] = {};
  palette[kIndexBackground] = background;
  palette[kIndexCell] = style.cell;
  // Indices 2..8 hold the ink ramp and 9..15 hold the ghost ramp, with level 7 the full colour.
  for (int level = 1; level <= kCoverageMax; ++level) {
    palette[kIndexInk + level] = Blend(under, style.ink, level, kCoverageMax);
    palette[kIndexGhost + level] = Blend(under, style.ghost, level, kCoverageMax);
  }
  // Bevel colours: light is halfway to white and dark is half brightness; grey 160 gives (160*5 +
  // 255*5 + 5) / 10 = 208 and 80.
  palette[kIndexLight] = Blend(o.frameColour, {255, 255, 255}, 5, 10);
  palette[kIndexBase] = o.frameColour;
  palette[kIndexDark] = Scale(o.frameColour, 50);
  // Only index 0 becomes transparent, so the cells of a cell style stay opaque.
  const int transparentIndex = o.transparent ? kIndexBackground : -1;
  if (encoder != GifEncoder::kGiflib) {
    std::uint64_t words[kSpliceWords];
    BitString codes(words, kSpliceWords);
    // When the codes do not fit the kSpliceWords buffer, the spliced path yields -1; kSpliced then
    // returns that, and the other modes fall through to giflib.
    const int length = SpliceImageCodes(layout, codes)
                           ? WriteGifCodes(layout.width(), layout.height(), palette,
                                           transparentIndex, codes, out, capacity)
                           : -1;
    // The spliced stream compresses worse than giflib's; giflib may still fit what it cannot.
    if (length >= 0 || encoder == GifEncoder::kSpliced) return length;
  }
  return WriteGif(layout.width(), layout.height(), palette, transparentIndex, layout, out,
                  capacity);
}

// '?' is not a digit or a listed sign, so GlyphForChar gives it the error glyph.
int RenderError(const ImageOptions& options, unsigned char* out, int capacity) {
  return RenderCells("?", options, out, capacity);
}

}  // namespace vormel
