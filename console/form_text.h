// The console's form texts: a field of a multipart/form-data body (how a browser uploads a
// file), and the percent-encoding of a text for a URL's query or a form body. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vormel {

// The content of the part named `field` in `body`, a multipart/form-data body whose
// Content-Type (with its boundary) is `contentType`; nullopt when the type is not multipart,
// has no boundary, or the body has no such part whole.
std::optional<std::string_view> MultipartField(std::string_view body, std::string_view contentType,
                                               std::string_view field);

// Appends `text` with every byte but letters, digits and - _ . ~ as %XX.
void AppendFormEncoded(std::string& out, std::string_view text);

}  // namespace vormel
