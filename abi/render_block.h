// The record handed to the renderer for one image, and the table capacities both binaries
// agree on. Seven words in a fixed order; on a 64-bit build each word is pointer-sized. The
// block, the parameter text and the output buffer live only for the call; the table addresses
// (and its name index, abi/counter_index.h) stay valid for the life of the module. Headers only:
// Vormel and Kandri both compile it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vormel {

// The counter table: at most this many entries, their names back to back in this many bytes.
inline constexpr int kMaxCounters = 1000;
inline constexpr int kNamesCapacity = 8192;
// The renderer's output buffer.
inline constexpr int kRenderOutputCapacity = 10000;

struct RenderBlock {
  const char* parameters;     // NUL-terminated parameter text
  char* names;                // the table's names, back to back, each with its NUL
  std::int32_t* values;       // current values, advanced in place (atomically)
  std::int32_t* nameLengths;  // stride from one name to the next; 0 ends the table
  // The address of the table's name index when it lies just before `names`
  // (abi/counter_index.h). Any other content, which a caller may leave undefined, is ignored.
  std::uintptr_t index;
  std::uintptr_t zero;    // always 0
  unsigned char* output;  // kRenderOutputCapacity bytes
};

static_assert(sizeof(RenderBlock) == 7 * sizeof(void*), "seven words, no padding");
#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit build is the one the web server's 32-bit pools load: seven 32-bit words.
static_assert(sizeof(RenderBlock) == 28, "28 bytes on a 32-bit build");
static_assert(offsetof(RenderBlock, parameters) == 0 && offsetof(RenderBlock, names) == 4 &&
                  offsetof(RenderBlock, values) == 8 && offsetof(RenderBlock, nameLengths) == 12 &&
                  offsetof(RenderBlock, index) == 16 && offsetof(RenderBlock, zero) == 20 &&
                  offsetof(RenderBlock, output) == 24,
              "the words at offsets 0, 4, ..., 24");
#endif

// The one walk over the table's layout. Calls visit(index, name, stride) for the entries in
// order, at most `count` of them; a stride of 0 (the end mark after the last entry) or one
// that would leave the names buffer ends the walk. visit returns true to stop there. Returns
// the index visit stopped at, or -1 when the walk ran out.
template <typename Visit>
int WalkCounterNames(const char* names, const std::int32_t* nameLengths, int count, Visit&& visit) {
  if (count > kMaxCounters) count = kMaxCounters;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    const int stride = nameLengths[i];
    if (stride <= 0 || offset + stride > kNamesCapacity) break;
    if (visit(i, names + offset, stride)) return i;
    offset += stride;
  }
  return -1;
}

}  // namespace vormel

// The renderer's one entry point: writes one GIF at the start of block->output and returns its
// length in bytes (0 to kRenderOutputCapacity). Safe on many threads at once.
extern "C" std::int32_t Counter2(vormel::RenderBlock* block);
