// The spill file of a host whose counters live in a shared store: the batches it could not get
// acknowledged before it stopped, each with the instance id and sequence it was (or would have
// been) sent under, so that the next start sends them once. Plain text, one file beside the
// settings file, always replaced whole. Pure functions; no I/O here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/shared_store.h"

namespace vormel {

struct SpilledBatch {
  std::string instance;
  std::uint64_t sequence = 0;
  std::vector<BatchEntry> entries;
};

// The file's text for `batches`, in order.
std::string SpillText(std::span<const SpilledBatch> batches);

// The batches of `text`; false, with `batches` empty, when the text is torn or malformed.
bool ParseSpill(std::string_view text, std::vector<SpilledBatch>& batches);

}  // namespace vormel
