/*
 * Turns a request's text into a command and its argument texts: SelectCommand finds the table
 * entry the text names, BindParameters splits the rest at the delimiter and matches pieces to the
 * declared names, and DecodeValue undoes URL escaping in each value. All three write into the
 * caller's buffer, so the pointers they return point into it and are valid only as long as it is.
 */
#include "extension/dispatch.h"

#include <cstring>

#include "abi/ascii.h"

namespace vormel {
namespace {

// Value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CommandEntry* FindCommand(const CommandTable* table, const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (; table != nullptr; table = table->next) {
    for (CommandEntry& entry : table->commands) {
      if (EqualsNoCase(name, entry.name)) return &entry;
    }
  }
  return nullptr;
}

CommandSelection SelectCommand(const CommandTable* table, char* requestText, char* commandText,
                               char delimiter) {
  CommandEntry* command = nullptr;
  char* parameters = nullptr;

  // Keyword form: MfcISAPICommand=Name&parameters.
  if (char* equals = std::strchr(requestText, '=')) {
    *equals = '\0';
    if (EqualsNoCase(requestText, "MfcISAPICommand")) {
      char* name = equals + 1;
      char* keywordParameters = nullptr;
      if (*name != '\0') {
        if (char* amp = std::strchr(name, delimiter)) {
          *amp = '\0';
          keywordParameters = amp + 1;
        }
      }
      command = FindCommand(table, name);
      if (command != nullptr) parameters = keywordParameters;
    }
    if (command == nullptr) *equals = '=';
  }

  if (command == nullptr) {
    char* name = nullptr;
    if (commandText != nullptr) {
      name = commandText;
      parameters = requestText;
    } else {
      // The name ends at whichever comes first of '?' and the delimiter; with '&', "Lookup?id=5"
      // ends at the '?', giving command Lookup and parameters "id=5".
      char* amp = std::strchr(requestText, delimiter);
      char* question = std::strchr(requestText, '?');
      char* separator = amp;
      if (question != nullptr && (separator == nullptr || question < separator)) {
        separator = question;
      }
      if (separator != nullptr && *separator == '?' && separator[1] == '\0') {
        *separator = '\0';
        separator = nullptr;
      }
      bool selected = false;
      if (*requestText != '\0') {
        char* firstEquals = std::strchr(requestText, '=');
        // A '=' before the end means the text opens with a name=value pair, not a command name;
        // with no separator at all the whole text is still tried as a name.
        bool equalsBefore =
            firstEquals != nullptr && (separator == nullptr || firstEquals < separator);
        if (separator == nullptr || !equalsBefore) {
          char saved = '\0';
          if (separator != nullptr) {
            saved = *separator;
            *separator = '\0';
          }
          command = FindCommand(table, requestText);
          if (command != nullptr) {
            parameters = separator != nullptr ? separator + 1 : nullptr;
            selected = true;
          } else if (separator != nullptr) {
            *separator = saved;
          }
        }
      }
      if (!selected) parameters = requestText;
    }
    if (command == nullptr) {
      if (name != nullptr && *name != '\0') command = FindCommand(table, name);
      if (command == nullptr) return {};
    }
    // An empty parameter text becomes null, so binding treats it as absent.
    if (parameters != nullptr && *parameters == '\0') parameters = nullptr;
  }
  return {command, parameters};
}

DispatchResult BindParameters(char* parameterText, const ParamInfo& info, char delimiter,
                              char** values, std::size_t* lengths) {
  const std::size_t n = info.count;
  bool given[kMaxParameters] = {};
  bool anyNamed = false;
  std::size_t positional = 0;
  std::size_t taken = 0;
  char* cursor = parameterText;

  // Stops after as many pieces as there are declared names; text left over then fails the call.
  // With names {id, page?} and '&', "5&page=2" binds id to "5" and page to "2", while "page=2&5"
  // is BadParam because a positional piece follows a named one.
  while (cursor != nullptr && *cursor != '\0' && taken < n) {
    while (*cursor == delimiter) ++cursor;  // empty pieces are skipped
    if (*cursor == '\0') break;
    char* piece = cursor;
    char* end = std::strchr(piece, delimiter);
    if (end != nullptr) {
      *end = '\0';
      cursor = end + 1;
    } else {
      cursor = nullptr;
    }
    ++taken;

    char* equals = std::strchr(piece, '=');
    if (equals != nullptr) {
      *equals = '\0';
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (EqualsNoCase(piece, info.names[i])) {
          index = i;
          break;
        }
      }
      // An unknown name, or a name given twice, is refused.
      if (index == n || given[index]) return DispatchResult::BadParam;
      values[index] = DecodeValue(equals + 1, lengths != nullptr ? &lengths[index] : nullptr);
      given[index] = true;
      anyNamed = true;
    } else {
      if (anyNamed) return DispatchResult::BadParam;
      while (positional < n && given[positional]) ++positional;
      if (positional == n) return DispatchResult::BadParamCount;
      values[positional] = DecodeValue(piece, lengths != nullptr ? &lengths[positional] : nullptr);
      given[positional] = true;
    }
  }

  // Only the one delimiter that ended the last piece may follow it.
  if (cursor != nullptr && *cursor != '\0') return DispatchResult::BadParamCount;
  // Every omitted optional parameter points at this one static empty text.
  static char empty[1] = {'\0'};
  for (std::size_t i = 0; i < n; ++i) {
    if (given[i]) continue;
    if (i < info.required) return DispatchResult::BadParamCount;
    values[i] = empty;
    if (lengths != nullptr) lengths[i] = 0;
  }
  return DispatchResult::Ok;
}

char* DecodeValue(char* text, std::size_t* length) {
  char* in = text;
  char* out = text;
  while (*in != '\0') {
    char c = *in;
    // Each step consumes at least as many bytes as it writes, so decoding in place never overruns
    // the text.
    if (c == '+') {
      *out++ = ' ';
      ++in;
    } else if (c == '%') {
      // A '%' with fewer than two characters after it becomes '?' and ends decoding: "a%2" decodes
      // to "a?".
      if (in[1] == '\0' || in[2] == '\0') {
        *out++ = '?';
        break;
      }
      int high = HexDigit(in[1]);
      // An invalid first digit skips only the '%' and that digit, so "%zz1" decodes to "?z1"; an
      // invalid second digit skips all three characters.
      if (high < 0) {
        *out++ = '?';
        in += 2;
        continue;
      }
      int low = HexDigit(in[2]);
      if (low < 0) {
        *out++ = '?';
        in += 3;
        continue;
      }
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
    } else {
      *out++ = c;
      ++in;
    }
  }
  *out = '\0';
  // The length comes from the write position, not from strlen, so NULs written for %00 are
  // counted.
  if (length != nullptr) *length = static_cast<std::size_t>(out - text);
  return text;
}

}  // namespace vormel
