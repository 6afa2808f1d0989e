// ASCII case rules for the names both binaries compare: command and parameter names, image
// keys, section names, HTTP methods and fields. Only A-Z and a-z fold; every other byte (Shift-JIS
// included) compares as itself. Also the one rule for the blanks around a field value. Headers
// only and without state, so the renderer and the host use them too.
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

// text without the spaces and tabs at either end (HTTP's optional whitespace).
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

static_assert(TrimBlanks(" \tgzip\t ") == "gzip" && TrimBlanks(" \t").empty());
static_assert(EqualsNoCase("MfcISAPICommand", "mfcisapicommand"));
static_assert(!EqualsNoCase("@", "`") && !EqualsNoCase("a", "ab"));

}  // namespace vormel
