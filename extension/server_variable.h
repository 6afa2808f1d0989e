// One server variable of a request (REMOTE_ADDR, HTTP_USER_AGENT, ...) read into a buffer of
// the caller's. Uses only the request block; safe on the request's own thread.
#pragma once

#include <optional>
#include <string_view>

#include "abi/isapi.h"

namespace vormel {

// The variable's text in `buffer`: empty when the request does not have it (or the web server
// refuses it), none when it is longer than `size` bytes with its NUL.
std::optional<std::string_view> ReadServerVariable(EXTENSION_CONTROL_BLOCK* request,
                                                   const char* name, char* buffer, DWORD size);

}  // namespace vormel
