// JSON string literals for texts of the counter table. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vormel {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

// Appends text as a JSON string literal, quotes included: '"' and '\\' escaped, control bytes
// as \n, \r, \t or \u00XX. Names are stored in the system's code page, not always UTF-8, and a
// JSON text must be UTF-8: text that is UTF-8 passes unchanged; other text is given in its
// Latin-1 reading, every byte from 0x80 as \u0080 to \u00FF, so that each character stands for
// one byte. Returns false when it took the Latin-1 reading: the caller says so beside the
// string, which makes the answer name the bytes exactly.
bool AppendJsonString(std::string& out, std::string_view text);

}  // namespace vormel
