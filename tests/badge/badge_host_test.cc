// Badges through a running vormel-host with the real module on loopback: a badge and an image
// of one counter advance one value under the same visitor window and crawler rule, and hostile
// parameters always come back as a well-formed badge with the badge's headers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/badge/svg_document.h"
#include "tests/host/host_process.h"

namespace vormel::testing {
namespace {

// Visitors for the tests: two browsers that differ only in agent string, and a crawler. The window
// test expects the Chrome image to count after the Firefox badge from the same address, so the
// window tells visitors apart by agent as well as address.
constexpr char kFirefox[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
constexpr char kChrome[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36";
// Counted like any visitor unless bots=skip, as the first test expects.
constexpr char kGooglebot[] =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

class BadgeHostTest : public ::testing::Test {
 protected:
  // Each call replaces any running host. The settings use CRLF line ends, commit=1 and one counter
  // a at 0, with `global` inserted into the global section, so it must end its own lines with
  // CRLF.
  void Start(const std::string& global) {
    host_.emplace(std::vector<std::string>{"--threads", "2"}, std::vector<std::string>{},
                  "[global]\r\npass=a long enough password\r\ncommit=1\r\n" + global +
                      "[counter]\r\na=0\r\n");
    ASSERT_TRUE(host_->started()) << host_->Stderr();
  }

  // One connection per request; `source` goes to the client, and the tests pass other loopback
  // addresses to appear as other visitors. Gives nullopt when the request cannot be sent.
  std::optional<Response> Request(const std::string& query, const char* agent, const char* source) {
    Client client(host_->port(), std::chrono::seconds(10), source);
    if (!client.Send("GET /cgi-bin/Vormel.dll?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "User-Agent: " + agent + "\r\n\r\n")) {
      return std::nullopt;
    }
    return client.Read();
  }

  // A badge's answer, checked for the badge's form; the texts it draws, shadows left out.
  std::vector<std::string> Badge(const std::string& p, const char* agent = kFirefox,
                                 const char* source = "127.0.0.1") {
    const auto reply = Request("badge?p=" + p, agent, source);
    if (!reply) {
      ADD_FAILURE() << "no answer to " << p;
      return {};
    }
    EXPECT_EQ(reply->status, 200) << p;
    EXPECT_EQ(reply->Field("Content-Type"), "image/svg+xml") << p;
    EXPECT_EQ(reply->Field("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'")
        << p;
    EXPECT_EQ(reply->Field("X-Content-Type-Options"), "nosniff") << p;
    EXPECT_EQ(reply->Field("Cache-Control"), "no-cache, no-store, must-revalidate") << p;
    // The same 4000-byte bound that the library test holds for the worst text.
    EXPECT_LT(reply->body.size(), 4000u) << p;
    const SvgDocument doc(reply->body);
    EXPECT_TRUE(doc.wellFormed) << p << ": " << doc.error << "\n" << reply->body;
    std::vector<std::string> texts;
    // Texts with aria-hidden are the shadow copies; the visible ones come back in document order,
    // label before value.
    for (const SvgElement* text : doc.All("text")) {
      if (text->Attr("aria-hidden").empty()) texts.push_back(text->text);
    }
    return texts;
  }

  std::string BadgeValue(const std::string& p, const char* agent = kFirefox,
                         const char* source = "127.0.0.1") {
    const auto texts = Badge(p, agent, source);
    // An empty list gives an empty string, so a failed request shows as a mismatch rather than a
    // crash.
    return texts.empty() ? "" : texts.back();
  }

  // Only the GIF type is checked; whether the image counted shows in later badges.
  void Image(const char* agent, const char* source) {
    const auto reply = Request("counter?p=df=a", agent, source);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Field("Content-Type"), "image/gif");
  }

  std::optional<HostProcess> host_;
};

TEST_F(BadgeHostTest, BadgeAndImageAdvanceOneValue) {
  Start("");
  // Badge 1, Firefox image 2, badge 3; the Googlebot image counts as well, and the count=no read
  // shows 4 without adding a fifth.
  EXPECT_EQ(BadgeValue("df=a"), "1");
  Image(kFirefox, "127.0.0.1");
  EXPECT_EQ(BadgeValue("df=a"), "3");
  Image(kGooglebot, "127.0.0.1");
  EXPECT_EQ(BadgeValue("df=a,count=no"), "4") << "without bots=skip a crawler counts";
}

TEST_F(BadgeHostTest, TheVisitorWindowAndTheCrawlerRuleApplyToBadges) {
  // Trace: the first badge counts 1; the reload and the same browser's image fall in the window;
  // the Chrome image counts 2 and its badge then sits in the window; a new address counts 3.
  Start("window=60\r\nbots=skip\r\n");
  EXPECT_EQ(BadgeValue("df=a"), "1");
  EXPECT_EQ(BadgeValue("df=a"), "1") << "a reload";
  Image(kFirefox, "127.0.0.1");
  EXPECT_EQ(BadgeValue("df=a,count=no"), "1") << "the image shares the badge's window";
  Image(kChrome, "127.0.0.1");
  EXPECT_EQ(BadgeValue("df=a", kChrome), "2") << "the image of another browser counted first";
  EXPECT_EQ(BadgeValue("df=a", kFirefox, "127.0.0.2"), "3") << "another address";
  // With bots=skip, a crawler agent or an empty one is shown the current value without a hit,
  // though its address is new.
  EXPECT_EQ(BadgeValue("df=a", kGooglebot, "127.0.0.3"), "3") << "a crawler";
  EXPECT_EQ(BadgeValue("df=a", "", "127.0.0.3"), "3") << "no User-Agent";
}

TEST_F(BadgeHostTest, HostileParametersGiveAWellFormedBadge) {
  Start("");
  // A 3000-byte label is cut to 39 W's and one more character, which keeps the body under the
  // 4000-byte check.
  const std::string longLabel(3000, 'W');
  const struct {
    std::string p;  // as it goes on the wire
    std::vector<std::string> texts;
  } kCases[] = {
      {"lit=1,label=%22%27%3C%26%3E", {"\"'<&>", "1"}},
      {"lit=%3Cscript%3Ealert(1)%3C/script%3E", {"views", "<script>alert(1)</script>"}},
      {"lit=%26amp;%26lt;]]%3E", {"views", "&amp;&lt;]]>"}},
      {"lit=1,label=%01%02%1B%7F", {"1"}},
      {"lit=1,label=a%0D%0AX-Evil:%201", {"aX-Evil: 1", "1"}},
      {"lit=%FF%FEx%C3", {"views", "\xef\xbf\xbd\xef\xbf\xbdx\xef\xbf\xbd"}},
      {"lit=1,label=" + longLabel, {std::string(39, 'W') + "\xe2\x80\xa6", "1"}},
      {"lit=1,color=javascript:alert(1)", {"views", "bad color"}},
      {"lit=1,color=%23abcdefg", {"views", "bad color"}},
      {"lit=1,style=%3Cx%3E", {"views", "bad style"}},
      {"lit=1,style=flat,style=", {"views", "bad style"}},
      {"lit=1,theme=%22%3E%3Cx", {"views", "bad theme"}},
      {"df=%3Cb%3E", {"views", "no such counter"}},
      // A NUL ends the parameter text, for the image as well: this is a hit of counter a.
      {"df=a%00b", {"views", "1"}},
      {"", {"views", "no df= or lit="}},
  };
  // Each case lists all visible texts: a label with only control bytes is cleaned to nothing and
  // its section dropped, leaving just the value, and a missing label draws "views".
  for (const auto& c : kCases) {
    EXPECT_EQ(Badge(c.p), c.texts) << c.p;
  }
}

}  // namespace
}  // namespace vormel::testing
