// ASCII case rules for the names both binaries compare: command and parameter names, image
// keys, section names, HTTP methods and fields. Only A-Z and a-z fold; every other byte (Shift-JIS
// included) compares as itself. Headers only and without state, so the renderer and the host
// use them too.
#pragma once

#include <string_view>

namespace vormel {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether a and b are equal when A-Z and a-z are taken as the same letter.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

static_assert(EqualsNoCase("MfcISAPICommand", "mfcisapicommand"));
static_assert(!EqualsNoCase("@", "`") && !EqualsNoCase("a", "ab"));

}  // namespace vormel
