// JSON string literals for texts of the counter table. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vormel {

// Appends text as a JSON string literal, quotes included: '"' and '\\' escaped, control bytes
// as \n, \r, \t or \u00XX. Bytes from 0x80 pass unchanged: names are in the system's code
// page and are handed on as they are stored.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace vormel
