// The host's request checks: which framings are refused, which origins count as foreign, which
// replies get the page headers, and how clients are keyed.
#include "host/request_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace vormel {
namespace {

// Status 0 means the framing is taken. The cases pin the rule. A lone "chunked", in any case, with
// blanks or parameters and with empty list elements skipped, gives 0, and so does no header at
// all. A list whose last coding is chunked after other, non-chunked codings gives 501. Any other
// value gives 400: chunked not last, chunked twice (in one field or across two), or no coding at
// all.
TEST(TransferEncodingTest, OnlyAFinalSingleChunkedFramesABody) {
  struct Case {
    std::vector<std::string_view> values;
    int status;
  } cases[] = {
      {{}, 0},
      {{"chunked"}, 0},
      {{"Chunked"}, 0},
      {{" chunked ;ext=1 "}, 0},
      {{"chunked,"}, 0},  // empty list elements do not count
      {{"xchunked"}, 400},
      {{"identity"}, 400},
      {{"chunked, gzip"}, 400},
      {{"chunked, chunked"}, 400},
      {{"chunked", "chunked"}, 400},
      {{"chunked", "identity"}, 400},
      {{""}, 400},
      {{" , "}, 400},
      {{"gzip, chunked"}, 501},
      {{"identity", "chunked"}, 501},
      {{"x;q=1,chunked"}, 501},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets mark each field's edges, so a failure shows blank and empty values too; {"chunked",
    // "identity"} prints "[chunked][identity]".
    for (std::string_view v : c.values) label += "[" + std::string(v) + "]";
    EXPECT_EQ(TransferEncodingRefusal(c.values), c.status) << label;
  }
}

TEST(ForeignOriginTest, SiteOfTheOriginAgainstHostAndProxy) {
  struct Case {
    std::vector<HeaderField> headers;
    bool foreign;
  } cases[] = {
      {{{"Host", "a.example"}}, false},
      {{{"Host", "a.example"}, {"Origin", "http://a.example"}}, false},
      {{{"Host", "A.Example:80"}, {"origin", "http://a.example"}}, false},
      {{{"Host", "a.example"}, {"Origin", "https://a.example:443"}}, false},
      {{{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, false},
      {{{"Host", "up:8080"},
        {"X-Forwarded-Host", "a.example, p2"},
        {"Origin", "https://a.example"}},
       false},
      {{{"Host", "a.example"}, {"Origin", "http://b.example"}}, true},
      {{{"Host", "a.example:8080"}, {"Origin", "http://a.example"}}, true},
      {{{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8081"}}, true},
      {{{"Host", "a.example"}, {"Origin", "null"}}, true},
      {{{"Host", "a.example"}, {"Origin", "file://a.example"}}, true},
      {{{"Host", "a.example"}, {"Origin", "http://a.example/"}}, true},
      {{{"Host", "a.example"}, {"Origin", "http://x@a.example"}}, true},
      {{{"Host", "a.example"}, {"Origin", ""}}, true},
      {{{"Origin", "http://a.example"}}, true},
      // Fetch metadata decides where a browser sends it: a same-origin form post under a
      // no-referrer policy carries Origin "null".
      {{{"Host", "a.example"}, {"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {{{"Host", "a.example"}, {"sec-fetch-site", "none"}}, false},
      {{{"Host", "a.example"}, {"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Host", "a.example"}, {"Origin", "http://a.example"}, {"Sec-Fetch-Site", "same-site"}},
       true},
  };
  for (const Case& c : cases) {
    std::string label;
    // Every header goes into the label as "name: value; ", so a failing case names its exact
    // header set.
    for (const HeaderField& f : c.headers)
      label += std::string(f.name) + ": " + std::string(f.value) + "; ";
    EXPECT_EQ(IsForeignOrigin(c.headers), c.foreign) << label;
  }
}

// A reply counts as a page when its Content-Type is text/html in any case and with parameters, or,
// lacking one, when its body starts like "<HTML>page". It then gets the four headers of kPage
// appended after its own fields, with Content-Type: text/html added first when it was sniffed.
// Other types, and an empty reply, keep their fields byte for byte.
TEST(GuardModulePageTest, HtmlPagesGetTheHeadersOthersStayAsSent) {
  const std::string kPage =
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  struct Case {
    const char* fields;
    const char* body;
    std::string expected;
  } cases[] = {
      {"Content-Type: text/html\r\n", "<p>", "Content-Type: text/html\r\n" + kPage},
      {"X-A: 1\r\ncontent-type: Text/HTML; charset=x\r\n", "",
       "X-A: 1\r\ncontent-type: Text/HTML; charset=x\r\n" + kPage},
      {"", "<HTML>page", "Content-Type: text/html\r\n" + kPage},
      {"", "", ""},
      {"Content-Type: image/gif\r\n", "GIF89a", "Content-Type: image/gif\r\n"},
      {"Content-Type: text/plain\r\n", "x", "Content-Type: text/plain\r\n"},
  };
  for (const Case& c : cases) {
    Reply reply;
    reply.fields = c.fields;
    reply.SetBody(c.body);
    GuardModulePage(reply);
    EXPECT_EQ(reply.fields, c.expected) << c.fields << c.body;
    // The guard only adds header fields; the body always comes back as set.
    EXPECT_EQ(reply.body, c.body);
  }
}

// An IPv4-mapped IPv6 address keys like the plain IPv4 address, and IPv4 addresses are keyed
// whole. IPv6 addresses within one /64 share a key. Loopback ::1 stays apart from 127.0.0.1.
TEST(ClientKeyTest, OneKeyPerAddressAndPerIpv6Slash64) {
  EXPECT_EQ(ClientKey("127.0.0.1"), ClientKey("::ffff:127.0.0.1"));
  EXPECT_NE(ClientKey("127.0.0.1"), ClientKey("127.0.0.2"));
  EXPECT_EQ(ClientKey("2001:db8:1:2::1"), ClientKey("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  EXPECT_NE(ClientKey("2001:db8:1:2::1"), ClientKey("2001:db8:1:3::1"));
  EXPECT_NE(ClientKey("::1"), ClientKey("127.0.0.1"));
  EXPECT_EQ(ClientKey(""), "");  // no address: all such connections share one key
}

}  // namespace
}  // namespace vormel
