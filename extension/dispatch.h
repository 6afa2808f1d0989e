// Command selection and parameter binding: pure functions over the request text, which they
// cut in place (a cut writes a NUL over a separator). No state is shared between calls.
#pragma once

#include <cstddef>

#include "extension/command_table.h"

namespace vormel {

enum class DispatchResult {
  Ok = 0,
  BadParamCount = 2,
  CommandNotFound = 3,
  HandlerFailed = 4,
  NoStream = 5,
  BadParam = 8,
};

// Searches the table chain in order, names compared without regard to case. An empty or
// missing name matches nothing.
CommandEntry* FindCommand(const CommandTable* table, const char* name);

// What a request selects: the command (null when it names none of the table) and the text of
// its parameters (null when it has none).
struct CommandSelection {
  CommandEntry* command = nullptr;
  char* parameters = nullptr;
};

// Picks the command a request names, cutting requestText in place. The keyword form
// "MfcISAPICommand=Name&parameters" comes first; then the command text (path info or a POST's
// query) names the command and requestText is all parameters; otherwise requestText begins with
// the name, ended by '?' or the delimiter, unless a '=' comes before that end (the text is then
// all parameters and names no command). A lone trailing '?' is cut off.
CommandSelection SelectCommand(const CommandTable* table, char* requestText, char* commandText,
                               char delimiter);

// Binds parameterText (may be null) to the declared parameters; on Ok, values[0..count) hold
// the decoded texts in declared order, pointing into parameterText, and lengths (when given)
// their decoded lengths, which count past a NUL that %00 decoded to; an optional parameter the
// text leaves out is an empty text.
DispatchResult BindParameters(char* parameterText, const ParamInfo& info, char delimiter,
                              char** values, std::size_t* lengths = nullptr);

// Decodes '+' and %XX escapes in place and returns text; length (when given) gets the decoded
// length, NULs from %00 included.
char* DecodeValue(char* text, std::size_t* length = nullptr);

}  // namespace vormel
