// The Badge command through the request flow of a real server object: it advances exactly as
// the image of the same text does, under the same visitor rules, and every answer, errors
// included, is a well-formed badge with status 200 and the no-cache headers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/badge/svg_document.h"
#include "tests/manager/manager_fixture.h"
#include "tests/support/fake_request.h"

namespace vormel::testing {
namespace {

struct Answer {
  DWORD status = 0;
  std::string header;
  std::string body;
};

class BadgeCommandTest : public ManagerTest {
 protected:
  Answer Call(const std::string& query, const char* address = "127.0.0.1") {
    FakeRequest request("GET", query);
    request.remoteAddr = address;
    server_->HttpExtensionProc(request.block());
    return {request.block()->dwHttpStatusCode,
            request.headerSends.empty() ? "" : request.headerSends[0].header, request.Written()};
  }

  // The value text of a badge (its last drawn text), after checking the answer's form.
  std::string BadgeValue(const std::string& p, const char* address = "127.0.0.1") {
    const Answer answer = Call("badge?p=" + p, address);
    EXPECT_EQ(answer.status, 200u) << p;
    for (const char* field :
         {"Content-Type: image/svg+xml\r\n",
          "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n",
          "X-Content-Type-Options: nosniff\r\n",
          "Cache-Control: no-cache, no-store, must-revalidate\r\n", "Pragma: no-cache\r\n",
          "Expires: 0\r\n"}) {
      EXPECT_NE(answer.header.find(field), std::string::npos) << p << ": " << field;
    }
    const SvgDocument doc(answer.body);
    EXPECT_TRUE(doc.wellFormed) << p << ": " << doc.error << "\n" << answer.body;
    const auto texts = doc.All("text");
    return texts.empty() ? "" : texts.back()->text;
  }

  std::int32_t ValueOf(const char* name) {
    const CounterTable& table = server_->store().table();
    return table.Value(table.FindCounter(name));
  }
};

TEST_F(BadgeCommandTest, BadgeAndImageAdvanceOneValue) {
  Start("[global]\npass=p\n[counter]\na=5\nb=1234566\n");
  EXPECT_EQ(BadgeValue("df=a"), "6");
  EXPECT_EQ(Call("counter?p=df=a").status, 200u);
  EXPECT_EQ(ValueOf("a"), 7);
  EXPECT_EQ(BadgeValue("DF=a,style=plastic,label=hits"), "8");
  EXPECT_EQ(BadgeValue("df=a,count=no"), "8");
  EXPECT_EQ(BadgeValue("df=a,count=no,count=yes"), "9") << "the last count= wins, as for images";
  EXPECT_EQ(BadgeValue("df=b,format=grouped"), "1,234,567");
  EXPECT_EQ(BadgeValue("df=b,format=short,count=no"), "1.2M");
  EXPECT_EQ(BadgeValue("df=b,lit=release 2.0"), "release 2.0") << "lit draws, counts nothing";
  EXPECT_EQ(BadgeValue("lit=12345,format=grouped"), "12,345");
  EXPECT_EQ(ValueOf("b"), 1234567);
  // Without a history only the total is a figure; the others are values not understood.
  EXPECT_EQ(BadgeValue("df=a,count=no,show=total"), "9");
  for (const char* show : {"today", "7d", "30d"}) {
    EXPECT_EQ(BadgeValue(std::string("df=a,count=no,show=") + show), "bad show") << show;
  }
  EXPECT_EQ(ValueOf("a"), 9);
}

TEST_F(BadgeCommandTest, ErrorsAreBadgesThatSayWhatWentWrong) {
  Start("[global]\npass=p\n[counter]\na=5\ngone=3\n");
  ASSERT_EQ(MessageOf(CommandPage("del", "gone", "", "p")), "Counter Deleted!");
  const struct {
    std::string p;
    const char* value;
  } kCases[] = {
      {"df=nosuch", "no such counter"},
      {"df=gone", "no such counter"},
      {"df= gone", "no such counter"},
      {"df=A", "no such counter"},
      {"df=" + std::string(300, 'a'), "no such counter"},
      {"", "no df= or lit="},
      {"label=only", "no df= or lit="},
      {"df=a,style=rounded", "bad style"},
      {"df=a,color=purple", "bad color"},
      {"df=a,labelcolor=ggg", "bad labelcolor"},
      {"df=a,format=roman", "bad format"},
      {"df=a,show=forever", "bad show"},
      {"df=a,theme=sepia", "bad theme"},
      {"df=a,display=clock", "bad display"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BadgeValue(c.p), c.value) << c.p;
  }
  EXPECT_EQ(ValueOf("a"), 5) << "no error badge advances a counter";
}

TEST_F(BadgeCommandTest, WindowAndCrawlerRulesApplyAsToImages) {
  Start("[global]\npass=p\nwindow=60\n[counter]\na=0\n");
  EXPECT_EQ(BadgeValue("df=a"), "1");
  EXPECT_EQ(BadgeValue("df=a"), "1") << "a reload within the window";
  EXPECT_EQ(Call("counter?p=df=a").status, 200u);
  EXPECT_EQ(ValueOf("a"), 1) << "the image of the same visitor shares the window";
  EXPECT_EQ(BadgeValue("df=a", "127.0.0.2"), "2") << "another visitor";

  // The fake request has no User-Agent, which bots=skip takes for a crawler.
  Start("[global]\npass=p\nbots=skip\n[counter]\na=0\n");
  EXPECT_EQ(BadgeValue("df=a"), "0");
  EXPECT_EQ(Call("counter?p=df=a").status, 200u);
  EXPECT_EQ(ValueOf("a"), 0);
}

// Badges and images of one counter from several threads at once: every hit lands once.
TEST_F(BadgeCommandTest, ConcurrentBadgesAndImagesLoseNoHit) {
  Start("[global]\npass=p\n[counter]\na=0\n");
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        FakeRequest request("GET", (i + t) % 2 == 0 ? "badge?p=df=a" : "counter?p=df=a");
        server_->HttpExtensionProc(request.block());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ValueOf("a"), kThreads * kEach);
}

}  // namespace
}  // namespace vormel::testing
