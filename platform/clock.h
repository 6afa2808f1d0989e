// A monotonic clock for intervals measured by the module (not the time of day). Thread-safe.
#pragma once

#include <cstdint>

namespace vormel {

// Milliseconds since an arbitrary fixed point; never goes back.
std::int64_t MonotonicMs();

}  // namespace vormel
