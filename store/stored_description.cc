/*
 * Joins a description's text and date with one comma, and splits a stored value at its first
 * comma; without a comma the whole value is text and hasCreated is false.
 */
#include "store/stored_description.h"

namespace vormel {

std::string JoinStoredDescription(std::string_view text, std::string_view created) {
  std::string stored;
  stored.reserve(text.size() + 1 + created.size());
  stored.append(text).append(1, ',').append(created);
  return stored;
}

DescriptionFields SplitStoredDescription(std::string_view stored) {
  const std::size_t comma = stored.find(',');
  if (comma == std::string_view::npos) return {stored, {}, false};
  return {stored.substr(0, comma), stored.substr(comma + 1), true};
}

}  // namespace vormel
