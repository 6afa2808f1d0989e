#include "extension/command_table.h"

namespace vormel {

// Splits a blank-separated declaration into views of its names, counting the leading ones without
// a trailing '?' as required; "id page?" gives count 2 and required 1, while "a? b" fails because
// b is required after an optional name.
bool BuildParamInfo(const char* declaration, ParamInfo& info) {
  info = ParamInfo{};
  // A null declaration reads as empty and declares no parameters.
  std::string_view text = declaration == nullptr ? std::string_view{} : declaration;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i == start) break;
    if (info.count == kMaxParameters) return false;
    std::string_view name = text.substr(start, i - start);
    // "name?" is optional; optional names come after every required one.
    const bool optional = name.size() > 1 && name.back() == '?';
    if (optional) {
      name.remove_suffix(1);
    } else if (info.required != info.count) {
      return false;
    }
    info.names[info.count++] = name;
    if (!optional) ++info.required;
  }
  return true;
}

}  // namespace vormel
