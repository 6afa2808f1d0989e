/*
 * Pulls one field out of a multipart/form-data body and percent-encodes text. MultipartField first
 * checks the media type and reads the boundary through HeaderParameter. It then walks the body
 * part by part. A part's headers end at the first blank line, and its content ends just before
 * CRLF plus the next delimiter. The content of the first part whose Content-Disposition `name`
 * equals `field` is returned as a view into `body`, so it lives only as long as the body does.
 */
#include "console/form_text.h"

#include "abi/ascii.h"

namespace vormel {

namespace {

// The value of parameter `key` in a header value such as `form-data; name="csv"`; quotes are
// taken off. nullopt when it has none.
std::optional<std::string_view> HeaderParameter(std::string_view value, std::string_view key) {
  // Parameters come only after a ';', so the media type before the first ';' is never taken as a
  // parameter. Each pass takes the piece up to the next ';' or to the end.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::size_t end = value.find(';', at + 1);
    std::string_view piece = TrimBlanks(value.substr(
        at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos &&
        EqualsNoCase(TrimBlanks(piece.substr(0, equals)), key)) {
      std::string_view found = TrimBlanks(piece.substr(equals + 1));
      // Quotes are taken off only when they wrap the whole value: `name="csv"` gives csv, while
      // `name=csv` comes back unchanged.
      if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
        found = found.substr(1, found.size() - 2);
      }
      return found;
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> MultipartField(std::string_view body, std::string_view contentType,
                                               std::string_view field) {
  const std::string_view media = TrimBlanks(contentType.substr(0, contentType.find(';')));
  if (!EqualsNoCase(media, "multipart/form-data")) return std::nullopt;
  const std::optional<std::string_view> boundary = HeaderParameter(contentType, "boundary");
  // An empty boundary or one over 70 characters is refused before any search of the body begins.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  const std::string delimiter = "--" + std::string(*boundary);
  const std::string between = "\r\n" + delimiter;

  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    at += delimiter.size();
    if (body.substr(at, 2) != "\r\n") return std::nullopt;  // "--": the end, or garbage
    at += 2;
    const std::size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    // The content must be followed by CRLF and a delimiter. A part cut off before its closing line
    // makes the whole lookup fail, not just that part.
    const std::size_t contentEnd = body.find(between, headersEnd + 4);
    if (contentEnd == std::string_view::npos) return std::nullopt;
    std::string_view headers = body.substr(at, headersEnd - at);
    bool named = false;
    while (!headers.empty()) {
      std::size_t lineEnd = headers.find("\r\n");
      std::string_view line = headers.substr(0, lineEnd);
      headers =
          lineEnd == std::string_view::npos ? std::string_view() : headers.substr(lineEnd + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!EqualsNoCase(TrimBlanks(line.substr(0, colon)), "Content-Disposition")) continue;
      const std::string_view value = line.substr(colon + 1);
      // The last Content-Disposition line of a part decides. A parameter-less value yields
      // nullopt, which never equals `field`.
      named = HeaderParameter(value, "name") == field;
    }
    if (named) return body.substr(headersEnd + 4, contentEnd - headersEnd - 4);
    // Steps past the CRLF so that `at` lands on the next delimiter, which the next pass skips.
    at = contentEnd + 2;
  }
  return std::nullopt;
}

void AppendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    // The byte is taken unsigned so that bytes of 0x80 and above index kHex correctly. For
    // example, 0xC3 gives %C3 and a space gives %20.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace vormel
