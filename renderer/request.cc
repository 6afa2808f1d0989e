/*
 * Turns one render block into a GIF in its output buffer. It parses the parameters and builds the
 * text: a date, a clock, a literal number, or a named counter's value that can optionally be
 * advanced. The text is then drawn, through the image cache when it is likely to repeat. Every
 * failure along the way ends in Finish, which puts the style's error image in place of the missing
 * image.
 */
#include "renderer/request.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "abi/counter_index.h"
#include "abi/render_params.h"
#include "abi/value_slot.h"
#include "renderer/image.h"

namespace vormel {
namespace {

// A negative length becomes the error image, drawn over out with the same options; 0 only when
// even that cannot be drawn.
int Finish(int length, const ImageOptions& options, unsigned char* out) {
  if (length >= 0) return length;
  int error = RenderError(options, out, kRenderOutputCapacity);
  return error > 0 ? error : 0;
}

}  // namespace

// Pads with zeros to minDigits and puts a comma before each group of three from the right. "-1234"
// with minDigits 6 and grouping gives total 6 and cells 1 + 6 + 1 = 8, and the output is
// "-001,234".
bool ComposeNumber(const char* digits, int minDigits, bool group, char* out) {
  bool negative = digits[0] == '-';
  const char* body = digits + (negative ? 1 : 0);
  int length = static_cast<int>(std::strlen(body));
  int total = length < minDigits ? minDigits : length;
  int cells = (negative ? 1 : 0) + total + (group ? (total - 1) / 3 : 0);
  // All limits are checked before anything is written to out.
  if (length == 0 || total > kMaxDigits || cells > kMaxCells) return false;
  int pos = 0;
  if (negative) out[pos++] = '-';
  for (int i = 0; i < total; ++i) {
    if (group && i > 0 && (total - i) % 3 == 0) out[pos++] = ',';
    out[pos++] = i < total - length ? '0' : body[i - (total - length)];
  }
  out[pos] = '\0';
  return true;
}

// The index result is a slot, kIndexNoEntry for a certain miss, or another negative value; only
// that last case walks the names.
std::int32_t* FindCounter(const RenderBlock& block, const char* name) {
  if (block.names == nullptr || block.values == nullptr || block.nameLengths == nullptr ||
      name[0] == '\0' || name[0] == ' ') {
    return nullptr;
  }
  // The table's index finds any entry at the same cost; without one, or when it cannot be sure,
  // the walk decides.
  int found = FindIndexedCounter(IndexOfBlock(block), block.names, block.nameLengths, name,
                                 std::strlen(name));
  if (found >= 0) return &block.values[found];
  if (found == kIndexNoEntry) return nullptr;
  found = WalkCounterNames(
      block.names, block.nameLengths, kMaxCounters, [&](int, const char* entry, int stride) {
        return std::strncmp(entry, name, static_cast<std::size_t>(stride)) == 0;
      });
  return found < 0 ? nullptr : &block.values[found];
}

std::int32_t RenderRequest(const RenderBlock& block, std::time_t now, LocalTimeFunction local) {
  unsigned char* out = block.output;
  if (out == nullptr) return 0;
  RenderParams params = ParseParams(block.parameters);
  ImageOptions options = ImageOptionsFrom(params);
  // Empty parameters give the error image with default options.
  if (params.empty) return Finish(-1, options, out);

  char text[kMaxCells + 1];
  if (params.display != DisplayMode::kCounter) {
    // An explicit tz offset bypasses the caller's local-time function.
    CivilTime t = params.hasTz ? CivilAtOffset(now, params.tzOffsetMinutes) : local(now);
    if (params.display == DisplayMode::kDate) {
      FormatDate(t, params.dateOrder, text);
    } else {
      FormatClock(t, params.hours12, text);
    }
    return Finish(RenderCellsCached(text, options, out, kRenderOutputCapacity), options, out);
  }
  if (params.hasLit) {
    if (!params.litValid || !ComposeNumber(params.lit, params.minDigits, params.group, text)) {
      return Finish(-1, options, out);
    }
    return Finish(RenderCellsCached(text, options, out, kRenderOutputCapacity), options, out);
  }
  std::int32_t* slot =
      params.hasName && !params.nameTooLong ? FindCounter(block, params.name) : nullptr;
  if (slot == nullptr) return Finish(-1, options, out);

  // An advancing counter draws a new text every time, so only a shown value goes through the
  // cache.
  auto draw = [&](std::int64_t value, bool repeats) {
    // 24 bytes hold any 64-bit value in decimal, sign included.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    if (!ComposeNumber(digits, params.minDigits, params.group, text)) return -1;
    return repeats ? RenderCellsCached(text, options, out, kRenderOutputCapacity)
                   : RenderCells(text, options, out, kRenderOutputCapacity);
  };
  // A counter that is only shown draws the same text again, so it goes through the cache.
  if (!params.count) return Finish(draw(LoadValue(*slot), true), options, out);

  // Draw the value the advance will most likely produce first, so that an image that cannot
  // fit leaves the counter untouched; redraw only if another thread advanced in between.
  std::int32_t seen = LoadValue(*slot);
  // At INT32_MAX the guess stays at the same value instead of overflowing.
  std::int32_t expected = seen == INT32_MAX ? seen : seen + 1;
  int length = draw(expected, false);
  // When the guessed value cannot be drawn, the function returns before AdvanceValue, so the
  // counter keeps its value.
  if (length < 0) return Finish(-1, options, out);
  std::int32_t advanced = AdvanceValue(*slot);
  // Another thread advanced between the load and the advance; the returned value is drawn instead,
  // and if that draw fails Finish shows the error image.
  if (advanced != expected) length = draw(advanced, false);
  return Finish(length, options, out);
}

}  // namespace vormel
