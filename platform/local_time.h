// The local clock: calendar time in the system's time zone. The one place the system's zone
// rules are asked; thread-safe. Built as a piece of its own so the renderer can link it alone.
#pragma once

#include <ctime>

namespace vormel {

// Breaks `when` down into local calendar time. False when the system cannot; `out` is then
// left as it was.
bool LocalTime(std::time_t when, std::tm& out);
// Seconds since 1970-01-01 UTC, now.
std::time_t WallClockNow();

}  // namespace vormel
