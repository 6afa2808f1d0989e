// The stored form of a counter's description: its text, a comma and its creation date, as one
// value of section `desc` or of a shared store. Written and read only through these two.
#pragma once

#include <string>
#include <string_view>

namespace vormel {

// The page reads a stored description with a 256-byte buffer: text, comma and date must fit.
inline constexpr std::size_t kStoredDescriptionCapacity = 255;

std::string JoinStoredDescription(std::string_view text, std::string_view created);

struct DescriptionFields {
  std::string_view text;
  std::string_view created;
  bool hasCreated = false;  // false: no comma, the whole value is the text
};

// Split at the first comma, as the manager page has always shown a stored value: a comma typed
// into a description moves its tail into the date column, and export and import follow the page
// so that what an operator sees is what a backup holds.
DescriptionFields SplitStoredDescription(std::string_view stored);

}  // namespace vormel
