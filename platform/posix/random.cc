/*
 * Fills a buffer from the kernel's generator with getrandom, asking again until every byte has
 * arrived.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace vormel {

bool FillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::getrandom(bytes + have, size - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short read keeps what came, and the loop asks for the rest.
    have += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vormel
