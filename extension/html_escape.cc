/*
 * Escapes text for HTML by scanning for the five bytes that Reference maps and copying each run of
 * plain bytes between them in one piece, followed by that byte's reference. The stream and string
 * forms share the same loop, and the NUL-terminated form measures its text and defers to the
 * stream form.
 */
#include "extension/html_escape.h"

#include <cstring>

namespace vormel {
namespace {

// The character reference that stands for c, or nullptr when c passes unchanged.
const char* Reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

}  // namespace

void WriteEscaped(HtmlStream& stream, const char* text, std::size_t length) {
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char* reference = Reference(text[i]);
    if (reference == nullptr) continue;
    // Flushes the plain run before the reference. For "a<b", this writes "a", then "&lt;", and
    // moves plainStart to 2, so the write after the loop sends "b".
    stream.Write(text + plainStart, static_cast<std::uint32_t>(i - plainStart));
    stream << reference;
    plainStart = i + 1;
  }
  stream.Write(text + plainStart, static_cast<std::uint32_t>(length - plainStart));
}

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* reference = Reference(text[i]);
    if (reference == nullptr) continue;
    out.append(text, plainStart, i - plainStart);
    out += reference;
    plainStart = i + 1;
  }
  out.append(text, plainStart);
}

void WriteEscaped(HtmlStream& stream, const char* text) {
  WriteEscaped(stream, text, std::strlen(text));
}

}  // namespace vormel
