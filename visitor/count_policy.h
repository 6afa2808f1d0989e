// Whether an image hit counts, from the settings `window`, `bots`, `referers`, `proxies` and
// `proxycap` of section global: configured once at load, then only read (the visitor table and
// the proxy cap guard themselves), so any number of request threads may ask at once. With no
// setting given every hit counts and the request's fields are never needed.
//
// A hit from an image proxy (IsImageProxy) stands for one view by someone the proxy hides: the
// window does not apply to it (it would take every viewer for the proxy), the crawler rule does
// not skip it, and the referer rule treats it as a hit without a Referer. Only the proxy cap, when
// set, limits it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "visitor/count_rules.h"
#include "visitor/proxy_cap.h"
#include "visitor/visitor_table.h"

namespace vormel {

// The fields of one request that the rules read; empty where the request has none.
struct HitFields {
  std::string_view remoteAddr;
  std::string_view forwardedFor;
  std::string_view userAgent;
  std::string_view referer;
};

// What the policy says of one hit: it counts, or the rule that refused it.
enum class CountVerdict { kCounts, kCrawler, kReferer, kWindow, kProxyCap };

class CountPolicy {
 public:
  // Longest window taken: the visitor key lives a day, and with it what the table remembers.
  static constexpr std::uint32_t kMaxWindowSeconds = 24 * 60 * 60;

  // windowSeconds 0 turns the window off; larger than kMaxWindowSeconds is cut to it. Lists that
  // do not fit are refused, with a line in the log, and treated as empty. proxyCap: image-proxy
  // hits counted per counter and minute at most; 0 (or less) turns the cap off.
  void Configure(std::int64_t windowSeconds, bool skipBots, std::string_view referers,
                 std::string_view proxies, std::int64_t proxyCap = 0);

  // True when any rule is on: only then does a hit's decision need the request's fields.
  bool active() const {
    return visitors_ != nullptr || skipBots_ || !referers_.empty() || proxyCap_ != nullptr;
  }
  bool proxyCapped() const { return proxyCap_ != nullptr; }
  bool usesForwardedFor() const { return visitors_ != nullptr && !proxies_.empty(); }
  // The proxies of setting `proxies`, whose X-Forwarded-For names the client.
  const ProxyList& proxies() const { return proxies_; }

  // The decision for a hit on `counter`, in this order: crawler, referer, then the window, which
  // remembers the hit only when it counts; for an image proxy the proxy cap alone. nowMs:
  // milliseconds of a monotonic clock.
  CountVerdict Decide(const HitFields& hit, std::string_view counter, std::int64_t nowMs) const;
  bool ShouldCount(const HitFields& hit, std::string_view counter, std::int64_t nowMs) const {
    return Decide(hit, counter, nowMs) == CountVerdict::kCounts;
  }

 private:
  std::unique_ptr<VisitorTable> visitors_;
  bool skipBots_ = false;
  RefererList referers_;
  ProxyList proxies_;
  std::unique_ptr<ProxyCap> proxyCap_;
};

}  // namespace vormel
