// The renderer library's one export.
#include <ctime>

#include "abi/render_block.h"
#include "renderer/request.h"

// C entry point: a null block gives 0, and any exception is caught and returned as 0, so none
// crosses the C boundary.
extern "C" __attribute__((visibility("default"))) std::int32_t Counter2(
    vormel::RenderBlock* block) {
  if (block == nullptr) return 0;
  try {
    return vormel::RenderRequest(*block, std::time(nullptr), vormel::LocalCivilTime);
  } catch (...) {
    return 0;
  }
}
