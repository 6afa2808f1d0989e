/*
 * Writes and reads the spill file's plain text: a header line, then for each batch a "batch" line
 * with its entry count, sequence and instance, then its entries one per line, and finally an "end"
 * line with the batch count. SpillText builds that text in order. ParseSpill accepts it only when
 * every line matches and the end line is the very last thing in the text, so a cut-off or altered
 * file yields no batches at all.
 */
#include "store/spill_file.h"

#include <charconv>

namespace vormel {
namespace {

// SpillText writes and ParseSpill demands this exact text, newline included, so a changed header
// makes files written before the change fail to parse.
constexpr std::string_view kHeader = "vormel spill 1\n";

// The next line of `text` from `at`, without its newline; false at the end or on a line that
// has none (a torn file).
bool NextLine(std::string_view text, std::size_t& at, std::string_view& line) {
  const std::size_t end = text.find('\n', at);
  // Text after the last newline is never returned, so a file cut inside a line never reaches its
  // end line and fails.
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

// Reads one number and the blank after it from the front of `line`.
template <typename Number>
bool TakeNumber(std::string_view& line, Number& value) {
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The number must be followed by a blank and more text: "3 7 ab" yields 3 and leaves "7 ab",
  // while "3" alone at the end of the line, or "3x", is refused.
  if (error != std::errc() || end == line.data() || end == line.data() + line.size() ||
      *end != ' ') {
    return false;
  }
  // Drops the digits plus the one blank after them.
  line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
  return true;
}

bool IsInstance(std::string_view text) {
  // An instance is 1 to 64 lowercase hex digits; an uppercase letter, a blank or an extra field
  // fails.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string SpillText(std::span<const SpilledBatch> batches) {
  std::string text(kHeader);
  for (const SpilledBatch& batch : batches) {
    text += "batch " + std::to_string(batch.entries.size()) + " " + std::to_string(batch.sequence) +
            " " + batch.instance + "\n";
    for (const BatchEntry& entry : batch.entries) {
      text += std::to_string(entry.generation) + " " + std::to_string(entry.delta) + " " +
              entry.name + "\n";
    }
  }
  text += "end " + std::to_string(batches.size()) + "\n";
  return text;
}

bool ParseSpill(std::string_view text, std::vector<SpilledBatch>& batches) {
  batches.clear();
  if (!text.starts_with(kHeader)) return false;
  std::size_t at = kHeader.size();
  std::string_view line;
  while (NextLine(text, at, line)) {
    // The end line's count must equal the batches read and nothing may follow it, so trailing text
    // or a wrong count clears everything read so far.
    if (line.starts_with("end ")) {
      std::size_t count = 0;
      const std::string_view rest = line.substr(4);
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
      const bool whole = error == std::errc() && end == rest.data() + rest.size() &&
                         count == batches.size() && at == text.size();
      if (!whole) batches.clear();
      return whole;
    }
    if (!line.starts_with("batch ")) break;
    line.remove_prefix(6);
    std::size_t entries = 0;
    SpilledBatch batch;
    // The line is "batch <entries> <sequence> <instance>"; IsInstance checks all that is left
    // after the two numbers.
    if (!TakeNumber(line, entries) || !TakeNumber(line, batch.sequence) || !IsInstance(line)) {
      break;
    }
    batch.instance.assign(line);
    bool good = true;
    for (std::size_t i = 0; i < entries && good; ++i) {
      BatchEntry entry;
      // Each entry line is "<generation> <delta> <name>" with a non-empty name that runs to the
      // end of the line, blanks included; fewer lines than the count gives fails.
      good = NextLine(text, at, line) && TakeNumber(line, entry.generation) &&
             TakeNumber(line, entry.delta) && !line.empty();
      entry.name.assign(line);
      if (good) batch.entries.push_back(std::move(entry));
    }
    if (!good) break;
    batches.push_back(std::move(batch));
  }
  // Reached on any malformed line or when the lines run out before an end line; a partial read is
  // never returned.
  batches.clear();
  return false;
}

}  // namespace vormel
