#include "host/request_guard.h"

#include <algorithm>
#include <vector>

#include "platform/client_address.h"

namespace vormel {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Finds the value of the first "Name: value" line of a reply's fields.
bool FindField(std::string_view fields, std::string_view name, std::string_view& value) {
  while (!fields.empty()) {
    std::size_t end = fields.find("\r\n");
    std::string_view line = fields.substr(0, end);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), name)) {
      value = Trim(line.substr(colon + 1));
      return true;
    }
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 2);
  }
  return false;
}

// "host[:port]" in lower case, without the port when it is the scheme's default.
std::string Authority(std::string_view text, std::string_view default_port) {
  std::string out;
  for (char c : text) out += Lower(c);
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
      std::string_view element = Trim(value.substr(0, comma));
      // A coding's parameters (";q=...") do not change which coding it is.
      element = Trim(element.substr(0, element.find(';')));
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
      std::string_view site = Trim(field.value);
      return !EqualsNoCase(site, "same-origin") && !EqualsNoCase(site, "none");
    }
  }
  bool present = false;
  std::string_view origin;
  for (const HeaderField& field : headers) {
    if (EqualsNoCase(field.name, "Origin")) {
      origin = Trim(field.value);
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
    std::string_view host = Trim(FindHeader(headers, name));
    host = Trim(host.substr(0, host.find(',')));  // the first proxy's entry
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
  std::string_view type;
  if (FindField(reply.fields, "Content-Type", type)) {
    std::string_view media = Trim(type.substr(0, type.find(';')));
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

std::string ForwardedFor(std::span<const HeaderField> headers) {
  std::string chain;
  for (const HeaderField& field : headers) {
    if (!EqualsNoCase(field.name, "X-Forwarded-For")) continue;
    if (!chain.empty()) chain += ", ";
    chain.append(field.value);
  }
  return chain;
}

}  // namespace vormel
