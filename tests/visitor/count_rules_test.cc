// The rules read from a request's fields: crawler User-Agents, the referer allow-list and the
// client address behind trusted proxies.
#include <gtest/gtest.h>

#include <string>

#include "visitor/count_rules.h"

namespace vormel {
namespace {

TEST(CountRules, Crawlers) {
  const struct {
    const char* agent;
    bool crawler;
  } kCases[] = {
      {"", true},
      {"   ", true},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true},
      {"Mozilla/5.0 (compatible; bingbot/2.0)", true},
      {"Mozilla/5.0 (compatible; Yahoo! Slurp)", true},
      {"facebookexternalhit/1.1", true},
      {"Mozilla/5.0 AppleWebKit/537.36 HeadlessChrome/120.0.0.0 Safari/537.36", true},
      {"Mozilla/5.0 (compatible; Baiduspider/2.0)", true},
      {"ia_archiver", true},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Skype Preview", true},
      {"SomeCRAWLER/1.0", true},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", false},
      {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36", false},
      {"wrk", false},
      {"curl/7.88.1", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsCrawler(c.agent), c.crawler) << '"' << c.agent << '"';
}

TEST(CountRules, ImageProxies) {
  const struct {
    const char* agent;
    bool proxy;
  } kCases[] = {
      {"github-camo (876de43e)", true},
      {"Mozilla/5.0 (Windows NT 5.1; rv:11.0) Gecko Firefox/11.0 (via ggpht.com GoogleImageProxy)",
       true},
      {"YahooMailProxy; https://help.yahoo.com/kb/yahoo-mail-proxy-SLN28749.html", true},
      {"GITHUB-CAMO", true},
      {"", false},
      {"camo", false},
      {"Mozilla/5.0 (compatible; Googlebot-Image/1.0)", false},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsImageProxy(c.agent), c.proxy) << '"' << c.agent << '"';
    // No proxy of the list looks like a crawler: bots=skip alone would not drop it either.
    if (c.proxy) {
      EXPECT_FALSE(IsCrawler(c.agent)) << c.agent;
    }
  }
}

TEST(CountRules, SettingListItems) {
  SettingList list;
  ASSERT_TRUE(list.Parse(" Example.COM ,,*.Blog.Example,  "));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "example.com");
  EXPECT_EQ(list[1], "*.blog.example");
  ASSERT_TRUE(list.Parse(""));
  EXPECT_TRUE(list.empty());

  std::string many;
  for (std::size_t i = 0; i <= SettingList::kMaxItems; ++i) many += "h" + std::to_string(i) + ",";
  EXPECT_FALSE(list.Parse(many));
  EXPECT_TRUE(list.empty()) << "a list that does not fit is not half taken";
  EXPECT_FALSE(list.Parse(std::string(SettingList::kTextCapacity + 1, 'x')));
}

TEST(CountRules, UrlHosts) {
  const struct {
    const char* url;
    const char* host;
  } kCases[] = {
      {"https://example.com/page.html", "example.com"},
      {"http://Example.com:8080/x?y#z", "Example.com"},
      {"https://user:pw@www.example.com/", "www.example.com"},
      {"https://example.com", "example.com"},
      {"https://example.com.?a", "example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"example.com/page", ""},
      {"about:blank", ""},
      // Forms no browser sends for the host they seem to name.
      {"https://evil.net\\@example.com/", "evil.net"},  // a backslash ends the authority
      {"https://evil.net\\example.com", "evil.net"},
      {"https://example.com:evil.net/", ""},  // a port that is not digits
      {"https://example.com:/", "example.com"},
      {"http://[::1]x/", ""},
      {"http://[::1]:8o/", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
}

TEST(CountRules, RefererAllowList) {
  RefererList referers;
  EXPECT_TRUE(referers.Allows("https://anywhere.example/")) << "an empty list allows all";
  ASSERT_TRUE(referers.Parse("example.com, *.blog.example"));
  const struct {
    const char* referer;
    bool allowed;
  } kCases[] = {
      {"", true},  // no Referer: many browsers strip it
      {"https://example.com/index.html", true},
      {"http://EXAMPLE.com:81/", true},
      {"https://www.example.com/", false},  // a plain HOST is that host alone
      {"https://a.blog.example/post", true},
      {"https://x.y.blog.example/", true},
      {"https://blog.example/", false},  // *.DOMAIN is below DOMAIN, not DOMAIN itself
      {"https://evilblog.example/", false},
      {"https://example.com.evil.test/", false},
      {"https://evil.test/?https://example.com/", false},
      {"https://example.com@evil.test/", false},
      {"https://evil.net\\@example.com/", false},
      {"https://example.com:evil.net/", false},
      {"https://example.com:443/x", true},
      {"not a url", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(referers.Allows(c.referer), c.allowed) << c.referer;
}

TEST(CountRules, ClientAddressBehindProxies) {
  ProxyList proxies;
  EXPECT_EQ(ClientAddress("127.0.0.1", "203.0.113.9", proxies), "127.0.0.1")
      << "without proxies the field is the client's own text";
  ASSERT_TRUE(proxies.Parse("127.0.0.1, 10.0.0.2"));
  const struct {
    const char* remote;
    const char* forwarded;
    const char* client;
  } kCases[] = {
      {"127.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"127.0.0.1", "198.51.100.1, 203.0.113.9", "203.0.113.9"},  // the left one is the client's
      {"127.0.0.1", "203.0.113.9, 10.0.0.2", "203.0.113.9"},      // through two proxies
      {"127.0.0.1", " 203.0.113.9 ,10.0.0.2 , ", "203.0.113.9"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "10.0.0.2", "127.0.0.1"},
      {"192.0.2.7", "203.0.113.9", "192.0.2.7"},  // not a proxy: its field is not believed
      // Two X-Forwarded-For lines as the host joins them: the client's own, then the proxy's.
      {"127.0.0.1", "198.51.100.77, 203.0.113.9", "203.0.113.9"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ClientAddress(c.remote, c.forwarded, proxies), c.client)
        << c.remote << " / " << c.forwarded;
  }
}

}  // namespace
}  // namespace vormel
