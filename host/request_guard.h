// The host's checks on requests and pages that protect the service from hostile clients and
// pages: request framing, cross-site posts, the headers every HTML page carries, and the key
// and forwarded chain by which connections are counted per client. Pure functions of their
// arguments; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/request_block.h"
#include "host/response_head.h"

namespace vormel {

// The status that refuses a request for its Transfer-Encoding values (every field line, in
// order), or 0 when the body is framed by a final "chunked" only. 400 when the final coding is
// not chunked (the body's end could not be found) or the list is malformed; 501 for any other
// coding before the final chunked, since the host decodes none.
int TransferEncodingRefusal(std::span<const std::string_view> values);

// True when a browser sent the request from another site: its Sec-Fetch-Site is neither
// "same-origin" nor "none", or, without that field, its Origin names another site than the one
// the request was sent to (its Host, or X-Forwarded-Host behind a proxy). A missing Origin is
// not foreign: older clients send none. "null" (an opaque origin) is foreign, so a page on
// another site cannot pass by hiding its origin.
bool IsForeignOrigin(std::span<const HeaderField> headers);

// Adds what an HTML page needs so that it is neither cached, framed, sniffed nor named in a
// Referer: Cache-Control, Referrer-Policy, X-Frame-Options and X-Content-Type-Options.
void AddPageHeaders(std::string& fields);

// For a reply from the module: when it is an HTML page (Content-Type text/html, or no
// Content-Type and a body, as the manager page goes out), adds the page headers and, where the
// type is missing, "Content-Type: text/html" (with nosniff a browser would show an untyped
// page as text). The body is left as it is.
void GuardModulePage(Reply& reply);

// The key under which connections are counted per client: the address itself for IPv4 (and
// IPv4-mapped IPv6), its /64 prefix for other IPv6 addresses, since one subscriber holds a
// whole /64.
std::string ClientKey(std::string_view address);

}  // namespace vormel
