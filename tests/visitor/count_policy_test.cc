// The decision for one image hit from the four settings together.
#include <gtest/gtest.h>

#include "visitor/count_policy.h"

namespace vormel {
namespace {

constexpr char kBrowser[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";

TEST(CountPolicy, OffByDefault) {
  CountPolicy policy;
  EXPECT_FALSE(policy.active());
  policy.Configure(0, false, "", "");
  EXPECT_FALSE(policy.active());
  EXPECT_FALSE(policy.usesForwardedFor());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "", "", "https://evil.test/"}, "c", 1));
  }
  policy.Configure(0, false, "", "127.0.0.1");
  EXPECT_FALSE(policy.active()) << "proxies alone decide nothing";
}

TEST(CountPolicy, RulesInOrderAndOnlyCountedHitsOpenAWindow) {
  CountPolicy policy;
  policy.Configure(60, true, "example.com", "");
  ASSERT_TRUE(policy.active());
  const struct {
    HitFields hit;
    std::int64_t at;
    bool counts;
    const char* why;
  } kHits[] = {
      {{"127.0.0.1", "", "Googlebot/2.1", ""}, 0, false, "crawler"},
      {{"127.0.0.1", "", "", ""}, 0, false, "empty User-Agent"},
      {{"127.0.0.1", "", kBrowser, "https://evil.test/"}, 0, false, "referer off the list"},
      {{"127.0.0.1", "", kBrowser, "https://example.com/"},
       1,
       true,
       "the refused hits before did not open the window"},
      {{"127.0.0.1", "", kBrowser, ""}, 2'000, false, "reload without a Referer"},
      {{"127.0.0.2", "", kBrowser, ""}, 2'000, true, "no Referer counts"},
      {{"127.0.0.1", "", kBrowser, "https://example.com/"}, 61'001, true, "window over"},
  };
  for (const auto& h : kHits) EXPECT_EQ(policy.ShouldCount(h.hit, "c", h.at), h.counts) << h.why;

  // The rule that refused is named, the first one that applies.
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", "", "https://evil.test/"}, "c", 0),
            CountVerdict::kCrawler);
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, "https://evil.test/"}, "c", 0),
            CountVerdict::kReferer);
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, ""}, "c", 0), CountVerdict::kCounts);
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, ""}, "c", 1), CountVerdict::kWindow);
}

TEST(CountPolicy, ForwardedForOnlyFromTrustedProxies) {
  CountPolicy policy;
  policy.Configure(60, false, "", "127.0.0.1");
  ASSERT_TRUE(policy.usesForwardedFor());
  // Behind the proxy two clients are two visitors...
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "203.0.113.1", kBrowser, ""}, "c", 0));
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "203.0.113.2", kBrowser, ""}, "c", 0));
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.1", "203.0.113.1", kBrowser, ""}, "c", 59'999));
  // ...while a client that is not a proxy cannot pose as many by sending the field itself.
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.9", "198.51.100.1", kBrowser, ""}, "c", 0));
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.9", "198.51.100.2", kBrowser, ""}, "c", 59'999));
}

TEST(CountPolicy, WindowIsCutToTheKeysLifetime) {
  constexpr std::int64_t kLongestMs = CountPolicy::kMaxWindowSeconds * 1000LL;
  CountPolicy policy;
  policy.Configure(10LL * CountPolicy::kMaxWindowSeconds, false, "", "");
  ASSERT_TRUE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", 0));
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", kLongestMs - 1));
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", kLongestMs));
}

}  // namespace
}  // namespace vormel
