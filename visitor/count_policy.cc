/*
 * Decides whether an image hit counts by running the configured rules in a fixed order, and builds
 * those rules from the settings. Configure must finish before any Decide call, because Decide only
 * reads the lists and the two optional objects. Each call to Configure rebuilds every rule from
 * its arguments, and a rule whose value is zero or whose list fails to parse stays off.
 */
#include "visitor/count_policy.h"

#include "platform/log.h"

namespace vormel {

void CountPolicy::Configure(std::int64_t windowSeconds, bool skipBots, std::string_view referers,
                            std::string_view proxies, std::int64_t proxyCap) {
  skipBots_ = skipBots;
  // Parse empties the list when it fails, so a referer setting that is too large lets every
  // Referer through instead of keeping part of the list.
  if (!referers_.Parse(referers)) {
    LogError("setting referers holds more than %d hosts or %d bytes; it is not used",
             static_cast<int>(SettingList::kMaxItems),
             static_cast<int>(SettingList::kTextCapacity));
  }
  if (!proxies_.Parse(proxies)) {
    LogError("setting proxies holds more than %d addresses or %d bytes; it is not used",
             static_cast<int>(SettingList::kMaxItems),
             static_cast<int>(SettingList::kTextCapacity));
  }
  // Resetting first means a later Configure with 0 turns the cap off instead of keeping the old
  // one; a cap of 100000 is stored as 60000.
  proxyCap_.reset();
  if (proxyCap > 0) {
    // More than a counted hit per millisecond is no cap at all.
    proxyCap_ = std::make_unique<ProxyCap>(
        static_cast<std::uint32_t>(proxyCap > 60'000 ? 60'000 : proxyCap));
  }
  visitors_.reset();
  if (windowSeconds > 0) {
    // The cast comes only after the bound check so it always fits: 200000 becomes 86400, and 30
    // stays 30.
    const auto window = windowSeconds > kMaxWindowSeconds
                            ? kMaxWindowSeconds
                            : static_cast<std::uint32_t>(windowSeconds);
    visitors_ = std::make_unique<VisitorTable>(window);
  }
}

CountVerdict CountPolicy::Decide(const HitFields& hit, std::string_view counter,
                                 std::int64_t nowMs) const {
  if (IsImageProxy(hit.userAgent)) {
    if (proxyCap_ != nullptr && !proxyCap_->Take(counter, nowMs)) return CountVerdict::kProxyCap;
    return CountVerdict::kCounts;
  }
  if (skipBots_ && IsCrawler(hit.userAgent)) return CountVerdict::kCrawler;
  if (!referers_.Allows(hit.referer)) return CountVerdict::kReferer;
  // Returning here skips the walk over X-Forwarded-For when no window is set.
  if (visitors_ == nullptr) return CountVerdict::kCounts;
  const std::string_view address = ClientAddress(hit.remoteAddr, hit.forwardedFor, proxies_);
  return visitors_->ShouldCount(address, hit.userAgent, counter, nowMs) ? CountVerdict::kCounts
                                                                        : CountVerdict::kWindow;
}

}  // namespace vormel
