// Hits per day through a running vormel-host with the real module, on loopback: every hit a
// counter counted is in its days and no refused one is (visitor window, crawler, referer,
// count=no, reset, delete and add again), show= on the image and the badge, the JSON answers,
// the history file's round trip between two installs, and an install without history answering
// as it always did.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_process.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kBrowser[] =
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Firefox/120.0\r\n";
constexpr char kModule[] = "/cgi-bin/Vormel.dll";

// A settings home that outlives the hosts started on it.
class Home {
 public:
  Home() {
    char pattern[] = "/tmp/vormel-history-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  void Write(const std::string& text) const {
    std::ofstream(path_ + "/vormel.ini", std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// One GET from `source` with the header `fields` (a browser's User-Agent unless given).
std::optional<Response> Send(int port, const std::string& target, const std::string& source,
                             const std::string& fields = kBrowser) {
  Client client(port, 5s, source);
  if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n")) {
    return std::nullopt;
  }
  return client.Read();
}

std::string Body(int port, const std::string& query, const std::string& source = "127.0.0.1") {
  const std::optional<Response> reply = Send(port, kModule + ("?" + query), source);
  return reply ? reply->body : "<no answer>";
}

// The hits of every day a history answer lists, oldest first.
std::vector<long long> DayHits(const std::string& body) {
  static const std::regex kDay("\\{\"date\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}\",\"hits\":([0-9]+)\\}");
  std::vector<long long> hits;
  for (std::sregex_iterator it(body.begin(), body.end(), kDay), end; it != end; ++it) {
    hits.push_back(std::stoll((*it)[1]));
  }
  return hits;
}

long long DaysSum(int port, const std::string& name) {
  long long sum = 0;
  for (long long hits : DayHits(Body(port, "history?name=" + name + "&days=400"))) sum += hits;
  return sum;
}

// The value text a badge shows: its last text element.
std::string BadgeValue(const std::string& svg) {
  static const std::regex kText("<text[^>]*>([^<]*)</text>");
  std::string last;
  for (std::sregex_iterator it(svg.begin(), svg.end(), kText), end; it != end; ++it) {
    last = (*it)[1];
  }
  return last;
}

std::string Manager(int port, const std::string& command, const std::string& body) {
  const std::optional<Response> page = Post(port, kModule + ("?" + command), "pass=pw&" + body);
  return page ? page->body : "<no answer>";
}

constexpr char kGlobal[] =
    "[global]\r\npass=pw\r\ncommit=1\r\nhistory=400\r\nwindow=60\r\nbots=skip\r\n"
    "referers=example.com\r\n";

class HistoryHostTest : public ::testing::Test {
 protected:
  void StartOn(const Home& home, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--home", home.path(), "--threads", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    host_.emplace(args);
    ASSERT_TRUE(host_->started()) << host_->Stderr();
    port_ = host_->port();
  }
  // An image of `p` from a visitor of its own (127.0.0.`visitor`), each visitor once per
  // counter: the window lets every such hit count.
  void Image(const std::string& p, int visitor, const std::string& fields = kBrowser) {
    const std::optional<Response> reply =
        Send(port_, kModule + ("?counter?p=" + p), "127.0.0." + std::to_string(visitor), fields);
    ASSERT_TRUE(reply && reply->status == 200) << p;
  }
  // The scenarios: each counter's hits as the requests below count them.
  std::map<std::string, long long> CountEveryWay() {
    std::map<std::string, long long> counted;
    // Visitor window: one visitor counts once, another once more; a badge of a third counts.
    for (int i = 0; i < 3; ++i) Image("df=window", 2);
    Image("df=window", 3);
    EXPECT_EQ(BadgeValue(Body(port_, "badge?p=df=window", "127.0.0.4")), "3");
    counted["window"] = 3;
    // Crawlers (bots=skip): a named bot and an empty User-Agent do not count.
    Image("df=crawler", 2, "User-Agent: Googlebot/2.1 (+http://www.google.com/bot.html)\r\n");
    Image("df=crawler", 3, "");
    Image("df=crawler", 4);
    counted["crawler"] = 1;
    // Referers: a page of the listed host and no Referer count, another host does not.
    Image("df=referer", 2, std::string(kBrowser) + "Referer: https://example.com/a\r\n");
    Image("df=referer", 3, std::string(kBrowser) + "Referer: https://elsewhere.test/\r\n");
    Image("df=referer", 4);
    counted["referer"] = 2;
    // count=no shows without counting, show= counts as the image it is.
    Image("df=quiet,count=no", 2);
    Image("df=quiet,show=today,count=no", 3);
    Image("df=quiet,show=7d", 4);
    counted["quiet"] = 1;
    // A reset keeps the hits that happened before it.
    Image("df=reset", 2);
    Image("df=reset", 3);
    EXPECT_NE(Manager(port_, "command", "type=reset&name=reset&desc=100").find("Counter Reset!"),
              std::string::npos);
    Image("df=reset", 4);
    counted["reset"] = 3;
    // Delete takes the days with the counter; added again, it starts without them.
    Image("df=again", 2);
    Image("df=again", 3);
    EXPECT_NE(Manager(port_, "command", "type=del&name=again&desc=").find("Counter Deleted!"),
              std::string::npos);
    Image("df=again", 4);  // no such counter
    EXPECT_NE(Manager(port_, "command", "type=add&name=again&desc=new").find("Counter Added!"),
              std::string::npos);
    Image("df=again", 5);
    counted["again"] = 1;
    return counted;
  }

  std::optional<HostProcess> host_;
  int port_ = 0;
};

const char kCounters[] =
    "[counter]\r\nwindow=0\r\ncrawler=0\r\nreferer=0\r\nquiet=0\r\nreset=0\r\nagain=0\r\n";

TEST_F(HistoryHostTest, EveryCountedHitIsInItsCountersDays) {
  Home home;
  home.Write(std::string(kGlobal) + kCounters);
  StartOn(home);
  const std::map<std::string, long long> counted = CountEveryWay();
  const std::map<std::string, long long> values = {{"window", 3}, {"crawler", 1}, {"referer", 2},
                                                   {"quiet", 1},  {"reset", 101}, {"again", 1}};
  // Before and after the next pass: hits not yet carried belong to today as well.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, hits] : counted) {
      EXPECT_EQ(DaysSum(port_, name), hits) << name << " round " << round;
      EXPECT_EQ(Body(port_, "value?name=" + name),
                "{\"name\":\"" + name + "\",\"value\":" + std::to_string(values.at(name)) +
                    ",\"today\":" + std::to_string(hits) + "}")
          << name;
    }
    std::this_thread::sleep_for(1500ms);
  }
}

// The days outlive a clean stop: the same sums after a restart on the same home.
TEST_F(HistoryHostTest, DaysOutliveACleanStop) {
  Home home;
  home.Write(std::string(kGlobal) + kCounters);
  StartOn(home);
  const std::map<std::string, long long> counted = CountEveryWay();
  ASSERT_EQ(host_->Stop(SIGTERM), 0) << host_->Stderr();
  StartOn(home);
  for (const auto& [name, hits] : counted) EXPECT_EQ(DaysSum(port_, name), hits) << name;
}

TEST_F(HistoryHostTest, ShowAndTheJsonAnswers) {
  Home home;
  home.Write(std::string(kGlobal) + "[counter]\r\na=500\r\nb=0\r\n");
  StartOn(home);
  for (int visitor = 2; visitor < 6; ++visitor) Image("df=a", visitor);
  // The image of a figure is the image of that number, drawn as lit= draws it.
  const struct {
    const char* p;
    const char* lit;
  } kShown[] = {
      // A look of its own each: an image drawn again and again may be coded afresh.
      {"df=a,dd=e,digits=4,show=today", "lit=5,dd=e,digits=4"},
      {"df=a,dd=f,digits=4,show=7d,count=no", "lit=5,dd=f,digits=4"},
      {"df=a,dd=g,digits=4,show=30d,count=no", "lit=5,dd=g,digits=4"},
      {"df=a,dd=h,digits=4,show=total,count=no", "lit=505,dd=h,digits=4"},
  };
  for (const auto& c : kShown) {
    const std::optional<Response> shown =
        Send(port_, kModule + ("?counter?p=" + std::string(c.p)), "127.0.0.1");
    const std::optional<Response> lit =
        Send(port_, kModule + ("?counter?p=" + std::string(c.lit)), "127.0.0.1");
    ASSERT_TRUE(shown && lit);
    EXPECT_EQ(shown->Field("Content-Type"), "image/gif") << c.p;
    EXPECT_EQ(shown->body, lit->body) << c.p;
  }
  EXPECT_EQ(BadgeValue(Body(port_, "badge?p=df=a,show=today,count=no")), "5");
  EXPECT_EQ(BadgeValue(Body(port_, "badge?p=df=a,show=30d", "127.0.0.9")), "6");
  EXPECT_EQ(BadgeValue(Body(port_, "badge?p=df=a,show=7d,format=short,count=no")), "6");

  const std::optional<Response> history =
      Send(port_, kModule + std::string("?history?name=a&days=3"), "127.0.0.1");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->status, 200);
  EXPECT_EQ(history->Field("Content-Type"), "application/json");
  EXPECT_EQ(history->Field("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(history->Field("Cache-Control"), "no-cache");
  EXPECT_TRUE(std::regex_match(
      history->body, std::regex("\\{\"name\":\"a\",\"days\":\\[\\{\"date\":\"[-0-9]{10}\","
                                "\"hits\":0\\},\\{\"date\":\"[-0-9]{10}\",\"hits\":0\\},"
                                "\\{\"date\":\"[-0-9]{10}\",\"hits\":6\\}\\]\\}")))
      << history->body;
  EXPECT_EQ(DayHits(Body(port_, "history?name=b")), std::vector<long long>(30, 0));
  const std::optional<Response> missing =
      Send(port_, kModule + std::string("?history?name=nosuch"), "127.0.0.1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"error\":\"no such counter\"}");
  EXPECT_EQ(missing->Field("Content-Type"), "application/json");

  // public=no: history is refused as value is.
  ASSERT_EQ(host_->Stop(SIGTERM), 0);
  home.Write(std::string(kGlobal) + "public=no\r\n[counter]\r\na=500\r\n");
  StartOn(home);
  const std::optional<Response> hidden =
      Send(port_, kModule + std::string("?history?name=a"), "127.0.0.1");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 404);
  EXPECT_EQ(hidden->body, "{\"error\":\"no such counter\"}");
}

// The history file of one install, imported into another with the same counters, gives the
// same days; a bad file is refused with its line and changes nothing.
TEST_F(HistoryHostTest, HistoryFileRoundTrip) {
  Home source;
  source.Write(std::string(kGlobal) + "[counter]\r\na=0\r\n-b=0\r\nc=0\r\n");
  StartOn(source);
  for (int visitor = 2; visitor < 5; ++visitor) Image("df=a", visitor);
  Image("df=-b", 2);
  const std::string exported = Manager(port_, "export", "history=yes");
  EXPECT_TRUE(std::regex_match(exported, std::regex("name,date,hits\r\na,[-0-9]{10},3\r\n"
                                                    "'-b,[-0-9]{10},1\r\n")))
      << exported;
  const std::string daysOfA = Body(port_, "history?name=a&days=400");
  ASSERT_EQ(host_->Stop(SIGTERM), 0);

  Home target;
  target.Write(
      "[global]\r\npass=pw\r\ncommit=1\r\nhistory=400\r\n[counter]\r\na=0\r\n-b=0\r\n"
      "c=0\r\n");
  StartOn(target);
  const struct {
    std::string csv;
    const char* message;
  } kRefused[] = {
      {exported + "nosuch,2026-01-01,1\r\n", "Error  Import line 4: no such counter"},
      {exported + "c,3000-01-01,1\r\n", "Error  Import line 4: the day is in the future"},
      {exported + "c,1999-01-01,1\r\n",
       "Error  Import line 4: the day is older than the 400 days kept"},
      {exported + "c,2026-13-01,1\r\n",
       "Error  Import line 4: the date is not a date written YYYY-MM-DD"},
      {"name,date,hits,extra\r\n",
       "Error  Import line 1: the header must be "
       "name,value,description,created"},
  };
  for (const auto& c : kRefused) {
    EXPECT_NE(Manager(port_, "import", "csv=" + FormEncoded(c.csv)).find(c.message),
              std::string::npos)
        << c.csv;
  }
  EXPECT_EQ(DaysSum(port_, "a"), 0) << "a refused file sets nothing";
  EXPECT_NE(Manager(port_, "import", "csv=" + FormEncoded(exported))
                .find("Imported 2 days of 2 counters"),
            std::string::npos);
  EXPECT_EQ(Body(port_, "history?name=a&days=400"), daysOfA);
  EXPECT_EQ(Manager(port_, "export", "history=yes"), exported);
}

// Without history= an install answers as it did before days were kept: value has no today, an
// image's show= is an unknown value, and the counter file is the same as with a history.
TEST_F(HistoryHostTest, WithoutHistoryTheAnswersAreAsBefore) {
  Home with;
  with.Write(std::string(kGlobal) + "[counter]\r\na=7\r\n[desc]\r\na=Alpha,2026/01/02\r\n");
  StartOn(with);
  const std::string exportWith = Manager(port_, "export", "");
  const std::string imageWith = Body(port_, "counter?p=df=a,dd=d,count=no");
  ASSERT_EQ(host_->Stop(SIGTERM), 0);

  Home without;
  without.Write(
      "[global]\r\npass=pw\r\ncommit=1\r\n[counter]\r\na=7\r\n[desc]\r\na=Alpha,"
      "2026/01/02\r\n");
  StartOn(without);
  EXPECT_EQ(Body(port_, "value?name=a"), "{\"name\":\"a\",\"value\":7}");
  EXPECT_EQ(Manager(port_, "export", ""), exportWith);
  EXPECT_EQ(Body(port_, "counter?p=df=a,dd=d,count=no"), imageWith);
  EXPECT_EQ(Body(port_, "counter?p=df=a,dd=d,count=no,show=today"), imageWith);
  const std::optional<Response> history =
      Send(port_, kModule + std::string("?history?name=a"), "127.0.0.1");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->status, 404);
  EXPECT_EQ(history->body, "{\"error\":\"no history is kept\"}");
  EXPECT_EQ(Manager(port_, "export", "history=yes"), "name,date,hits\r\n");
}

}  // namespace
}  // namespace vormel::testing
