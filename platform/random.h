// Bytes from the operating system's cryptographic generator, for keys nobody may guess.
// Thread-safe; keeps no state of its own.
#pragma once

#include <cstddef>

namespace vormel {

// Fills all `size` bytes; false (the buffer then holds nothing usable) when the system
// generator cannot be read.
bool FillRandom(void* buffer, std::size_t size);

}  // namespace vormel
