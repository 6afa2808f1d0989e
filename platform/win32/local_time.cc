/*
 * Windows forms of local-time conversion and the current wall-clock time.
 */
#include "platform/local_time.h"

namespace vormel {

bool LocalTime(std::time_t when, std::tm& out) {
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return false;
  out = local;
  return true;
}

std::time_t WallClockNow() { return std::time(nullptr); }

}  // namespace vormel
