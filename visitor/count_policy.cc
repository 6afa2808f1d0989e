#include "visitor/count_policy.h"

#include "platform/log.h"

namespace vormel {

void CountPolicy::Configure(std::int64_t windowSeconds, bool skipBots, std::string_view referers,
                            std::string_view proxies) {
  skipBots_ = skipBots;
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
  visitors_.reset();
  if (windowSeconds > 0) {
    const auto window = windowSeconds > kMaxWindowSeconds
                            ? kMaxWindowSeconds
                            : static_cast<std::uint32_t>(windowSeconds);
    visitors_ = std::make_unique<VisitorTable>(window);
  }
}

CountVerdict CountPolicy::Decide(const HitFields& hit, std::string_view counter,
                                 std::int64_t nowMs) const {
  if (skipBots_ && IsCrawler(hit.userAgent)) return CountVerdict::kCrawler;
  if (!referers_.Allows(hit.referer)) return CountVerdict::kReferer;
  if (visitors_ == nullptr) return CountVerdict::kCounts;
  const std::string_view address = ClientAddress(hit.remoteAddr, hit.forwardedFor, proxies_);
  return visitors_->ShouldCount(address, hit.userAgent, counter, nowMs) ? CountVerdict::kCounts
                                                                        : CountVerdict::kWindow;
}

}  // namespace vormel
