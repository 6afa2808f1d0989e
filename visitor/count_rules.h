// The rules that decide from a request's fields alone whether an image hit may count: crawler
// User-Agents, the referer allow-list and the proxies whose X-Forwarded-For is believed. The
// lists are parsed once from a setting into fixed storage and only read afterwards, so they
// may be shared by any number of threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace vormel {

// True for an empty User-Agent and for one holding a crawler or link-preview marker (bot,
// crawl, spider, slurp, facebookexternalhit, preview, HeadlessChrome and the like), compared
// without regard to case.
bool IsCrawler(std::string_view userAgent);

// True for a User-Agent that names an image proxy: a service that fetches an image once for each
// view of a page or mail by someone else (GitHub's camo, Gmail's and Yahoo Mail's proxies), with
// no viewer address and no Referer. Matched anywhere, without regard to case.
bool IsImageProxy(std::string_view userAgent);

// A comma-separated setting such as "a, b,c": its items, blanks around them removed, empty
// ones skipped, kept lower-cased in a buffer of its own.
class SettingList {
 public:
  static constexpr std::size_t kTextCapacity = 2048;
  static constexpr std::size_t kMaxItems = 64;

  // False (and the list empty) when the text holds more items or bytes than fit.
  bool Parse(std::string_view text);

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const { return {text_ + begin_[i], length_[i]}; }

 private:
  char text_[kTextCapacity] = {};
  unsigned short begin_[kMaxItems] = {};
  unsigned short length_[kMaxItems] = {};
  std::size_t count_ = 0;
};

// The host of an absolute URL such as a Referer ("https://user@Host.Example:8080/page" gives
// "Host.Example"; an IPv6 literal keeps its brackets); empty when there is none. The authority
// ends at '/', '?', '#' or '\\' (a browser reads a backslash as '/'), and a port that is not
// digits makes the URL one no browser sends: no host.
std::string_view UrlHost(std::string_view url);

// The referer allow-list: items "HOST" (that host) and "*.DOMAIN" (any host under DOMAIN, not
// DOMAIN itself), hosts compared without regard to case.
class RefererList {
 public:
  bool Parse(std::string_view text) { return list_.Parse(text); }
  bool empty() const { return list_.empty(); }

  // Whether a hit with this Referer may count: always without a Referer (many browsers strip
  // it) or with an empty list; otherwise only when the Referer's host is on the list.
  bool Allows(std::string_view referer) const;

 private:
  SettingList list_;
};

// The proxies in front of the server, by address as REMOTE_ADDR gives it.
class ProxyList {
 public:
  bool Parse(std::string_view text) { return list_.Parse(text); }
  bool empty() const { return list_.empty(); }
  bool Trusts(std::string_view address) const;

 private:
  SettingList list_;
};

// The address that names the client (ForwardedClientAddress with these proxies): REMOTE_ADDR,
// unless it is a trusted proxy; then the right-most address of X-Forwarded-For, all its lines
// joined, that is not a trusted proxy itself.
std::string_view ClientAddress(std::string_view remoteAddr, std::string_view forwardedFor,
                               const ProxyList& proxies);

}  // namespace vormel
