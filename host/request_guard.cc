#include "host/request_guard.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "abi/ascii.h"
#include "platform/client_address.h"

namespace vormel {

namespace {

// "host[:port]" in lower case, without the port when it is the scheme's default.
std::string Authority(std::string_view text, std::string_view default_port) {
  std::string out;
  for (char c : text) out += LowerAscii(c);
  std::size_t bracket = out.rfind(']');
  std::size_t colon = out.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    if (out.compare(colon + 1, std::string::npos, default_port) == 0 || colon + 1 == out.size()) {
      out.erase(colon);
    }
  }
  return out;
}

}  // namespace

int TransferEncodingRefusal(std::span<const std::string_view> values) {
  std::vector<std::string_view> codings;
  for (std::string_view value : values) {
    while (true) {
      std::size_t comma = value.find(',');
      std::string_view element = TrimBlanks(value.substr(0, comma));
      // A coding's parameters (";q=...") do not change which coding it is.
      element = TrimBlanks(element.substr(0, element.find(';')));
      if (!element.empty()) codings.push_back(element);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) return values.empty() ? 0 : 400;
  if (!EqualsNoCase(codings.back(), "chunked")) return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    // Chunked twice is malformed; anything else is a coding the host does not decode.
    if (!EqualsNoCase(codings[i], "chunked")) return 501;
  }
  return codings.size() == 1 ? 0 : 400;
}

bool IsForeignOrigin(std::span<const HeaderField> headers) {
  // Browsers that send fetch metadata say where the request came from; under the pages'
  // no-referrer policy their Origin on a same-origin form post is "null", so this comes first.
  for (const HeaderField& field : headers) {
    if (EqualsNoCase(field.name, "Sec-Fetch-Site")) {
      std::string_view site = TrimBlanks(field.value);
      return !EqualsNoCase(site, "same-origin") && !EqualsNoCase(site, "none");
    }
  }
  bool present = false;
  std::string_view origin;
  for (const HeaderField& field : headers) {
    if (EqualsNoCase(field.name, "Origin")) {
      origin = TrimBlanks(field.value);
      present = true;
      break;
    }
  }
  if (!present) return false;
  std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return true;  // "null" and anything unparsable
  std::string_view scheme = origin.substr(0, scheme_end);
  std::string_view default_port = EqualsNoCase(scheme, "https")  ? "443"
                                  : EqualsNoCase(scheme, "http") ? "80"
                                                                 : "";
  if (default_port.empty()) return true;
  std::string_view rest = origin.substr(scheme_end + 3);
  if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) return true;
  const std::string site = Authority(rest, default_port);
  // Behind a reverse proxy the Host may name the upstream; the proxy's X-Forwarded-Host names
  // the site. A browser cannot set that field on a cross-site form post.
  for (std::string_view name : {"Host", "X-Forwarded-Host"}) {
    std::string_view host = TrimBlanks(FindHeader(headers, name));
    host = TrimBlanks(host.substr(0, host.find(',')));  // the first proxy's entry
    if (!host.empty() && Authority(host, default_port) == site) return false;
  }
  return true;
}

void AddPageHeaders(std::string& fields) {
  fields +=
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Frame-Options: DENY\r\n"
      "X-Content-Type-Options: nosniff\r\n";
}

void GuardModulePage(Reply& reply) {
  if (std::optional<std::string_view> type = FindHeader(reply.fields, "Content-Type")) {
    std::string_view media = TrimBlanks(type->substr(0, type->find(';')));
    if (!EqualsNoCase(media, "text/html")) return;
  } else {
    if (reply.body.empty()) return;
    reply.fields += "Content-Type: text/html\r\n";
  }
  AddPageHeaders(reply.fields);
}

std::string ClientKey(std::string_view address) {
  AddressKey key = AddressKeyOf(address);
  if (!key.valid()) return std::string(address);
  const std::size_t size = key.bytes[0] == 4 ? 5 : 9;
  return std::string(reinterpret_cast<const char*>(key.bytes.data()), size);
}

}  // namespace vormel
