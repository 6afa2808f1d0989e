/*
 * Matches User-Agents against two fixed marker lists, parses comma-separated settings into fixed
 * buffers, and checks a Referer's host against the allow-list. It also picks the client address
 * through the trusted proxies. Parse fills a list and later calls only read it, and the matchers
 * keep no state between calls.
 */
#include "visitor/count_rules.h"

#include <cstdint>

#include "abi/ascii.h"
#include "platform/client_address.h"

namespace vormel {
namespace {

// The one list of crawler markers; lower case, matched anywhere in the User-Agent.
constexpr std::string_view kCrawlerMarkers[] = {
    "bot",           "crawl",          "spider",    "slurp",      "facebookexternalhit",
    "preview",       "headlesschrome", "phantomjs", "lighthouse", "archiver",
    "mediapartners", "feedfetcher",    "embedly",   "whatsapp",   "pingdom",
};

// The one list of image proxies, with where each names itself; lower case, matched anywhere.
constexpr std::string_view kImageProxyMarkers[] = {
    "github-camo",       // GitHub's camo: "github-camo (<version>)"
    "googleimageproxy",  // Gmail: "... (via ggpht.com GoogleImageProxy)"
    "yahoomailproxy",    // Yahoo Mail: "YahooMailProxy; https://help.yahoo.com/kb/..."
};

}  // namespace

bool IsCrawler(std::string_view userAgent) {
  // A User-Agent made only of blanks is treated like an empty one.
  if (TrimBlanks(userAgent).empty()) return true;
  // One pass over the text; only positions whose letter starts some marker are compared.
  static constexpr std::uint32_t kFirstLetters = [] {
    std::uint32_t mask = 0;
    // Each marker sets the bit of its first letter, for example 'b' sets bit 1, and "spider" and
    // "slurp" share bit 18. Every marker begins with a letter from a to z, so each shift is less
    // than 26.
    for (std::string_view marker : kCrawlerMarkers) mask |= 1u << (marker[0] - 'a');
    return mask;
  }();
  for (std::size_t i = 0; i < userAgent.size(); ++i) {
    const char c = LowerAscii(userAgent[i]);
    // Characters outside a to z are skipped because no marker begins with one.
    if (c < 'a' || c > 'z' || (kFirstLetters & (1u << (c - 'a'))) == 0) continue;
    const std::string_view rest = userAgent.substr(i);
    for (std::string_view marker : kCrawlerMarkers) {
      if (marker[0] == c && rest.size() >= marker.size() &&
          EqualsNoCase(rest.substr(0, marker.size()), marker)) {
        return true;
      }
    }
  }
  return false;
}

bool IsImageProxy(std::string_view userAgent) {
  // One pass; only positions whose letter starts some marker are compared.
  for (std::size_t i = 0; i < userAgent.size(); ++i) {
    const char c = LowerAscii(userAgent[i]);
    for (std::string_view marker : kImageProxyMarkers) {
      // Since i is less than size, the subtraction cannot wrap, and a marker longer than the
      // remaining text is never compared.
      if (marker[0] == c && userAgent.size() - i >= marker.size() &&
          EqualsNoCase(userAgent.substr(i, marker.size()), marker)) {
        return true;
      }
    }
  }
  return false;
}

bool SettingList::Parse(std::string_view text) {
  // Resetting count_ first lets a second Parse replace the list, and a failed Parse leaves it
  // empty.
  count_ = 0;
  std::size_t used = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = TrimBlanks(text.substr(0, comma));
    if (!item.empty()) {
      // The limit is all or nothing, so the 65th item or the first byte past 2048 discards every
      // item. For "a, ,B", "a" is stored at 0 and "b" at 1, each with length 1.
      if (count_ == kMaxItems || used + item.size() > kTextCapacity) {
        count_ = 0;
        return false;
      }
      for (std::size_t i = 0; i < item.size(); ++i) text_[used + i] = LowerAscii(item[i]);
      // Offsets and lengths fit in unsigned short because used never goes past 2048.
      begin_[count_] = static_cast<unsigned short>(used);
      length_[count_] = static_cast<unsigned short>(item.size());
      ++count_;
      used += item.size();
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

std::string_view UrlHost(std::string_view url) {
  // A Referer without a scheme yields no host, so Allows refuses it when the list is not empty.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view port;
  // An IPv6 literal holds colons itself, so its port is looked for only after the ']'.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return {};
    port = rest.substr(close + 1);
    if (!port.empty() && port.front() != ':') return {};
    rest = rest.substr(0, close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) port = rest.substr(colon);
    rest = rest.substr(0, colon);
  }
  if (!port.empty()) {
    // The leading ':' is skipped, so ":8080" passes, while "host:80a" gives no host.
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return {};
    }
  }
  // A bracketed literal is returned before the trailing-dot step, so that step never changes it.
  if (!rest.empty() && rest.front() == '[') return rest;
  // "example.com." names the same host as "example.com".
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  return rest;
}

bool RefererList::Allows(std::string_view referer) const {
  if (list_.empty() || TrimBlanks(referer).empty()) return true;
  const std::string_view host = UrlHost(TrimBlanks(referer));
  if (host.empty()) return false;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const std::string_view item = list_[i];
    if (item.starts_with("*.")) {
      // The domain keeps its dot, so "*.example.com" matches "a.example.com" but neither
      // "badexample.com" nor "example.com" itself.
      const std::string_view domain = item.substr(1);  // ".example.com"
      if (host.size() > domain.size() &&
          EqualsNoCase(host.substr(host.size() - domain.size()), domain)) {
        return true;
      }
    } else if (EqualsNoCase(host, item)) {
      return true;
    }
  }
  return false;
}

bool ProxyList::Trusts(std::string_view address) const {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    // Addresses are compared as text without regard to case, so IPv6 hex digits match in either
    // case.
    if (EqualsNoCase(list_[i], address)) return true;
  }
  return false;
}

std::string_view ClientAddress(std::string_view remoteAddr, std::string_view forwardedFor,
                               const ProxyList& proxies) {
  // The host's connection bound takes its client by the same walk.
  return ForwardedClientAddress(remoteAddr, forwardedFor,
                                [&](std::string_view address) { return proxies.Trusts(address); });
}

}  // namespace vormel
