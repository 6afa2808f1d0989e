/*
 * Reads std::chrono::steady_clock and truncates its count to whole milliseconds.
 */
#include "platform/clock.h"

#include <chrono>

namespace vormel {

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vormel
