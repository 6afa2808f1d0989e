// The state of one call of the request flow: the web server's request block, the response
// stream and the sending flags. Made and destroyed by the flow; used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "abi/isapi.h"
#include "extension/command_table.h"
#include "extension/html_stream.h"

namespace vormel {

struct RequestContext {
  explicit RequestContext(EXTENSION_CONTROL_BLOCK* block) : request(block) {}

  // Appends text to the stream, when there is a stream and a text.
  RequestContext& operator<<(const char* text) {
    if (stream && text != nullptr) *stream << text;
    return *this;
  }

  bool sendHeaders = true;
  // Set by a handler that could not answer at all; the frame then answers 500 with its error
  // page. Every other outcome a handler reports on the page it writes.
  bool handlerFailed = false;
  EXTENSION_CONTROL_BLOCK* request;
  std::unique_ptr<HtmlStream> stream;
  std::uint32_t endOfHeaders = 0;
  // The decoded values bound to the handler's parameters, whole: a handler's const char* ends
  // at the first NUL that %00 decoded to, these do not.
  std::array<std::string_view, kMaxParameters> boundValues{};

  // The whole decoded text of `value`, one of the handler's parameters; the text up to its
  // first NUL when it is not one of them.
  std::string_view WholeValue(const char* value) const {
    for (std::string_view bound : boundValues) {
      if (bound.data() == value) return bound;
    }
    return value != nullptr ? std::string_view(value) : std::string_view();
  }
};

}  // namespace vormel
