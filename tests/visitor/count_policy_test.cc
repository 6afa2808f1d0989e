// The decision for one image hit from the four settings together.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "visitor/count_policy.h"

namespace vormel {
namespace {

// A desktop browser's User-Agent, matched by neither the crawler rule nor the image-proxy rule.
constexpr char kBrowser[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";

// With nothing configured the policy is inactive, and every hit counts, even three at one instant
// from one address with no User-Agent and a foreign Referer.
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

// Times are milliseconds and the window 60 seconds: the hit counted at 1 opens a window to 60'001,
// so the reload at 2'000 is refused and the hit at 61'001 counts.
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
  // An empty User-Agent counts as a crawler, so that rule is named before the Referer; with a
  // browser agent the Referer rule is the one reported.
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, "https://evil.test/"}, "c", 0),
            CountVerdict::kReferer);
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, ""}, "c", 0), CountVerdict::kCounts);
  // Decide records what it counts: the kCounts at 0 opened the window that refuses the same
  // visitor at 1.
  EXPECT_EQ(policy.Decide({"127.0.0.3", "", kBrowser, ""}, "c", 1), CountVerdict::kWindow);
}

TEST(CountPolicy, ForwardedForOnlyFromTrustedProxies) {
  CountPolicy policy;
  policy.Configure(60, false, "", "127.0.0.1");
  ASSERT_TRUE(policy.usesForwardedFor());
  // Behind the proxy two clients are two visitors...
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "203.0.113.1", kBrowser, ""}, "c", 0));
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "203.0.113.2", kBrowser, ""}, "c", 0));
  // The window keys on the forwarded address, and 59'999 is still within 60 seconds of that
  // client's hit at 0.
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.1", "203.0.113.1", kBrowser, ""}, "c", 59'999));
  // ...while a client that is not a proxy cannot pose as many by sending the field itself.
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.9", "198.51.100.1", kBrowser, ""}, "c", 0));
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.9", "198.51.100.2", kBrowser, ""}, "c", 59'999));
}

constexpr char kCamo[] = "github-camo (876de43e)";
constexpr char kGmail[] = "Mozilla/5.0 (via ggpht.com GoogleImageProxy)";

// An image proxy's hit is a view by someone the proxy hides: no window, no crawler rule, no
// referer rule; only the proxy cap, per counter and minute.
TEST(CountPolicy, ImageProxiesCountUnderTheirCapAlone) {
  // The fifth argument caps image-proxy hits at three per counter and minute.
  CountPolicy policy;
  policy.Configure(60, true, "example.com", "", 3);
  ASSERT_TRUE(policy.proxyCapped());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(policy.Decide({"127.0.0.1", "", kCamo, ""}, "c", 1'000 + i), CountVerdict::kCounts)
        << i;
  }
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kGmail, ""}, "c", 2'000), CountVerdict::kProxyCap)
      << "the cap is per counter, whichever proxy";
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kCamo, "https://evil.test/"}, "d", 2'000),
            CountVerdict::kCounts)
      << "another counter has its own; a Referer from a proxy is not looked at";
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kCamo, ""}, "c", 59'999), CountVerdict::kProxyCap);
  // Minutes are aligned to multiples of 60'000 ms rather than measured from the first hit: 59'999
  // shares the minute of the hits at 1'000, and 60'000 starts a fresh allowance.
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kCamo, ""}, "c", 60'000), CountVerdict::kCounts)
      << "a new minute";
  // Browsers and crawlers keep their rules, and the proxies' hits opened no window for them.
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kBrowser, ""}, "c", 60'000), CountVerdict::kCounts);
  // The browser hit at 60'000 counted and opened its window, so one millisecond later the same
  // visitor is refused.
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", kBrowser, ""}, "c", 60'001), CountVerdict::kWindow);
  EXPECT_EQ(policy.Decide({"127.0.0.1", "", "Googlebot/2.1", ""}, "c", 0), CountVerdict::kCrawler);

  CountPolicy uncapped;
  uncapped.Configure(60, false, "", "");
  EXPECT_FALSE(uncapped.proxyCapped());
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(uncapped.ShouldCount({"127.0.0.1", "", kCamo, ""}, "c", i));
  }
  // Cap 1 and no window: the second proxy hit in minute 0 is refused, while a browser hit still
  // counts.
  CountPolicy capOnly;
  capOnly.Configure(0, false, "", "", 1);
  EXPECT_TRUE(capOnly.active()) << "proxycap alone needs the request's fields";
  EXPECT_TRUE(capOnly.ShouldCount({"127.0.0.1", "", kCamo, ""}, "c", 0));
  EXPECT_FALSE(capOnly.ShouldCount({"127.0.0.1", "", kCamo, ""}, "c", 1));
  EXPECT_TRUE(capOnly.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", 2));
}

TEST(ProxyCap, ManyCountersEachGetTheirOwnAllowance) {
  ProxyCap cap(2);
  // Far more counters than the table of names holds: each one's allowance is its own.
  for (int round = 0; round < 3; ++round) {
    int counted = 0;
    for (int n = 0; n < 1'000; ++n) counted += cap.Take("n" + std::to_string(n), 5) ? 1 : 0;
    // With a cap of 2, rounds 0 and 1 are granted for all 1'000 names and round 2, still at 5 ms,
    // for none.
    EXPECT_EQ(counted, round < 2 ? 1'000 : 0) << round;
  }
  // 60'000 begins a new minute, so n1 is granted again.
  EXPECT_TRUE(cap.Take("n1", 60'000));
}

TEST(ProxyCap, ThreadsShareOneAllowanceExactly) {
  ProxyCap cap(1'000);
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) counted += cap.Take("shared", 1) ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads take 500 each, 2'000 in all, against one minute's cap of 1'000; exactly 1'000
  // granted shows no unit went to two threads.
  EXPECT_EQ(counted.load(), 1'000);
}

TEST(CountPolicy, WindowIsCutToTheKeysLifetime) {
  constexpr std::int64_t kLongestMs = CountPolicy::kMaxWindowSeconds * 1000LL;
  CountPolicy policy;
  // A window ten times the longest allowed is cut to kMaxWindowSeconds: the repeat at kLongestMs -
  // 1 is refused and the one at exactly kLongestMs counts.
  policy.Configure(10LL * CountPolicy::kMaxWindowSeconds, false, "", "");
  ASSERT_TRUE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", 0));
  EXPECT_FALSE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", kLongestMs - 1));
  EXPECT_TRUE(policy.ShouldCount({"127.0.0.1", "", kBrowser, ""}, "c", kLongestMs));
}

}  // namespace
}  // namespace vormel
