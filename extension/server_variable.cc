#include "extension/server_variable.h"

#include <cstring>

namespace vormel {

std::optional<std::string_view> ReadServerVariable(EXTENSION_CONTROL_BLOCK* request,
                                                   const char* name, char* buffer, DWORD size) {
  if (size == 0) return std::nullopt;
  buffer[0] = '\0';
  if (request == nullptr || request->GetServerVariable == nullptr) return std::string_view{};
  DWORD length = size;
  if (request->GetServerVariable(request->ConnID, const_cast<char*>(name), buffer, &length) ==
      FALSE) {
    buffer[0] = '\0';
    // A refusal for want of room reports the size it needs.
    if (length > size) return std::nullopt;
    return std::string_view{};
  }
  buffer[size - 1] = '\0';  // a web server that fills the buffer to the brim still ends it
  return std::string_view{buffer, std::strlen(buffer)};
}

}  // namespace vormel
