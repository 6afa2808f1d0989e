// The counting rules and the value, export and import commands through a running vormel-host
// with the real module, driven by curl on loopback (127.0.0.1 and 127.0.0.2 as clients).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/reliability/reliability_support.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kFirefox[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
constexpr char kChrome[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36";

struct CurlReply {
  int status = 0;
  std::string head;
  std::string body;
  std::string Field(const std::string& name) const {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    return "";
  }
};

// Runs curl with the arguments, the headers and body going to files of `dir`.
std::optional<CurlReply> Curl(const std::string& dir, std::vector<std::string> args) {
  const std::string headFile = dir + "/curl.head";
  const std::string bodyFile = dir + "/curl.body";
  std::vector<std::string> argv = {"curl", "-s",     "-S", "--max-time", "10",
                                   "-D",   headFile, "-o", bodyFile};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execvp("curl", raw.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  CurlReply reply;
  reply.head = ReadFile(headFile);
  reply.body = ReadFile(bodyFile);
  if (reply.head.size() < 12) return std::nullopt;
  reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

std::string Settings(const std::string& global) {
  return "[global]\r\npass=pw\r\ncommit=1\r\n" + global +
         "[counter]\r\na=0\r\nb=5\r\n[desc]\r\na=Alpha,2026/01/02\r\nb=Beta, with \"quotes\","
         "2025/12/31\r\n";
}

// A second install with no counters, for round trips through export and import.
class FreshInstall {
 public:
  FreshInstall() {
    home_.Write("[global]\r\npass=pw\r\ncommit=1\r\n");
    host_.emplace(std::vector<std::string>{"--home", home_.path()});
    base_ = "http://127.0.0.1:" + std::to_string(host_->port()) + "/cgi-bin/Vormel.dll";
  }
  bool started() const { return host_->started(); }
  const HomeDir& home() const { return home_; }
  // csvField as curl's --data-urlencode takes it: "csv=TEXT" or "csv@FILE".
  std::optional<CurlReply> Import(const std::string& csvField) {
    return Curl(home_.path(),
                {"--data-urlencode", "pass=pw", "--data-urlencode", csvField, base_ + "?import"});
  }
  std::optional<CurlReply> Export() {
    return Curl(home_.path(), {"--data-urlencode", "pass=pw", base_ + "?export"});
  }

 private:
  HomeDir home_;
  std::optional<HostProcess> host_;
  std::string base_;
};

class CountingHostTest : public ::testing::Test {
 protected:
  void Start(const std::string& global) {
    home_.Write(Settings(global));
    host_.emplace(std::vector<std::string>{"--home", home_.path(), "--threads", "2", "--metrics"});
    ASSERT_TRUE(host_->started()) << host_->Stderr();
    base_ = "http://127.0.0.1:" + std::to_string(host_->port()) + "/cgi-bin/Vormel.dll";
  }

  // An image of counter a from `address` with `agent` (and a Referer and further curl
  // arguments, such as header lines, when given).
  std::string Hit(const char* address, const char* agent, const char* referer = nullptr,
                  const char* parameters = "df=a", const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--interface", address, "-A", agent};
    if (referer != nullptr) args.insert(args.end(), {"-e", referer});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base_ + "?counter?p=" + parameters);
    auto reply = Curl(home_.path(), args);
    EXPECT_TRUE(reply && reply->status == 200 && reply->Field("Content-Type") == "image/gif")
        << address << " " << agent;
    return reply ? reply->body : "";
  }

  long long ValueOfA() { return ListedValues(host_->port())["a"]; }

  // The module's count of image hits refused for `reason` (its figures on the host's /metrics,
  // metrics=1).
  long long NotCounted(const std::string& reason) {
    auto reply =
        Curl(home_.path(), {"http://127.0.0.1:" + std::to_string(host_->port()) + "/metrics"});
    const std::string key = "vormel_hits_not_counted_total{reason=\"" + reason + "\"} ";
    const std::size_t at = reply ? reply->body.find(key) : std::string::npos;
    return at == std::string::npos ? -1 : std::atoll(reply->body.c_str() + at + key.size());
  }

  std::optional<CurlReply> Post(const std::string& command, std::vector<std::string> fields) {
    std::vector<std::string> args;
    for (std::string& field : fields) args.insert(args.end(), {"--data-urlencode", field});
    args.push_back(base_ + "?" + command);
    return Curl(home_.path(), args);
  }

  HomeDir home_;
  std::optional<HostProcess> host_;
  std::string base_;
};

TEST_F(CountingHostTest, WithoutSettingsEveryHitCounts) {
  Start("");
  for (int i = 0; i < 3; ++i) Hit("127.0.0.1", kFirefox);
  Hit("127.0.0.1", "Googlebot/2.1");
  Hit("127.0.0.1", "");
  Hit("127.0.0.1", kFirefox, "https://elsewhere.test/");
  EXPECT_EQ(ValueOfA(), 6);
}

TEST_F(CountingHostTest, WindowPerAddressAndUserAgent) {
  Start("window=2\r\nmetrics=1\r\n");
  const std::string first = Hit("127.0.0.1", kFirefox);
  EXPECT_EQ(ValueOfA(), 1);
  // A reload gets the image that count=no draws, and nothing advances.
  const std::string reload = Hit("127.0.0.1", kFirefox);
  EXPECT_EQ(reload, Hit("127.0.0.2", kFirefox, nullptr, "df=a,count=no"));
  EXPECT_EQ(ValueOfA(), 1);
  Hit("127.0.0.2", kFirefox);
  Hit("127.0.0.1", kChrome);
  Hit("127.0.0.2", kChrome);
  EXPECT_EQ(ValueOfA(), 4) << "two addresses times two User-Agents";
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    for (const char* agent : {kFirefox, kChrome}) Hit(address, agent);
  }
  EXPECT_EQ(ValueOfA(), 4) << "all four inside their windows";
  std::this_thread::sleep_for(2100ms);
  Hit("127.0.0.1", kFirefox);
  Hit("127.0.0.2", kChrome);
  EXPECT_EQ(ValueOfA(), 6) << "after the window";
  Hit("127.0.0.1", kFirefox);
  EXPECT_EQ(ValueOfA(), 6);
  EXPECT_EQ(NotCounted("window"), 6) << "the first reload, four inside, the last";
  EXPECT_EQ(NotCounted("crawler"), 0);
}

TEST_F(CountingHostTest, CrawlersAndEmptyUserAgentsWithBotsSkip) {
  Start("bots=skip\r\nmetrics=1\r\n");
  Hit("127.0.0.1", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
  Hit("127.0.0.1", "facebookexternalhit/1.1");
  Hit("127.0.0.1", "");
  EXPECT_EQ(ValueOfA(), 0);
  Hit("127.0.0.1", kFirefox);
  Hit("127.0.0.1", kFirefox);
  EXPECT_EQ(ValueOfA(), 2) << "bots=skip alone keeps no window";
  EXPECT_EQ(NotCounted("crawler"), 3);
}

TEST_F(CountingHostTest, RefererAllowList) {
  Start("referers=example.com, *.blog.example\r\nmetrics=1\r\n");
  Hit("127.0.0.1", kFirefox, "https://example.com/page.html");
  Hit("127.0.0.1", kFirefox, "https://a.blog.example/post");
  EXPECT_EQ(ValueOfA(), 2);
  Hit("127.0.0.1", kFirefox, "https://elsewhere.test/");
  Hit("127.0.0.1", kFirefox, "https://blog.example/");
  EXPECT_EQ(ValueOfA(), 2) << "hosts off the list";
  Hit("127.0.0.1", kFirefox);
  EXPECT_EQ(ValueOfA(), 3) << "no Referer counts";
  EXPECT_EQ(NotCounted("referer"), 2);
}

TEST_F(CountingHostTest, ValueForLiveDeletedAndUnknownNames) {
  Start("");
  Hit("127.0.0.1", kFirefox);
  auto live = Curl(home_.path(), {base_ + "?value?name=a"});
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  EXPECT_EQ(live->body, "{\"name\":\"a\",\"value\":1}");
  EXPECT_EQ(live->Field("Content-Type"), "application/json");
  EXPECT_EQ(live->Field("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(live->Field("Cache-Control"), "no-cache");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Curl(home_.path(), {base_ + "?value?name=a"}));
  EXPECT_EQ(ValueOfA(), 1) << "value advances nothing";

  ASSERT_EQ(ManagerCommand(host_->port(), "del", "b", ""), "Counter Deleted!");
  for (const char* name : {"b", "nosuch", "A", ""}) {
    auto missing = Curl(home_.path(), {base_ + "?value?name=" + name});
    ASSERT_TRUE(missing) << name;
    EXPECT_EQ(missing->status, 404) << name;
    EXPECT_EQ(missing->body, "{\"error\":\"no such counter\"}") << name;
    EXPECT_EQ(missing->Field("Content-Type"), "application/json") << name;
  }
}

TEST_F(CountingHostTest, ValueEscapesNames) {
  home_.Write("[global]\r\npass=pw\r\n[counter]\r\nq\"x\\y=7\r\n");
  host_.emplace(std::vector<std::string>{"--home", home_.path()});
  ASSERT_TRUE(host_->started());
  auto reply = Curl(home_.path(), {"http://127.0.0.1:" + std::to_string(host_->port()) +
                                   "/cgi-bin/Vormel.dll?value?name=q%22x%5Cy"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{\"name\":\"q\\\"x\\\\y\",\"value\":7}");
}

TEST_F(CountingHostTest, PublicNoTurnsValueOff) {
  Start("public=no\r\n");
  auto reply = Curl(home_.path(), {base_ + "?value?name=a"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "{\"error\":\"no such counter\"}");
}

std::string Today() {
  char text[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

TEST_F(CountingHostTest, ExportThenImportIntoAFreshInstallGivesTheSameFile) {
  Start("");
  for (int i = 0; i < 3; ++i) Hit("127.0.0.1", kFirefox);
  auto exported = Post("export", {"pass=pw"});
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->status, 200);
  EXPECT_EQ(exported->Field("Content-Type"), "text/csv");
  EXPECT_EQ(exported->Field("Content-Disposition"),
            "attachment; filename=\"vormel-" + Today() + ".csv\"");
  EXPECT_EQ(exported->body,
            "name,value,description,created\r\n"
            "a,3,Alpha,2026/01/02\r\n"
            // Split as the manager page shows it: at the first comma.
            "b,5,Beta,\" with \"\"quotes\"\",2025/12/31\"\r\n");
  const std::string file = home_.path() + "/backup.csv";
  std::ofstream(file, std::ios::binary) << exported->body;

  FreshInstall fresh;
  ASSERT_TRUE(fresh.started());
  auto imported = fresh.Import("csv@" + file);
  ASSERT_TRUE(imported);
  EXPECT_NE(imported->body.find("Imported 2 counters (2 added, 0 updated)"), std::string::npos)
      << imported->body;
  auto again = fresh.Export();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, exported->body);

  // Into the first install: both exist, so both are updated, as reset does.
  auto updated =
      Curl(home_.path(), {"--data-urlencode", "pass=pw", "--data-urlencode",
                          "csv=name,value,description,created\r\na,10,x,y\r\n", base_ + "?import"});
  ASSERT_TRUE(updated);
  EXPECT_NE(updated->body.find("Imported 1 counters (0 added, 1 updated)"), std::string::npos);
  EXPECT_EQ(ValueOfA(), 10);
  EXPECT_NE(ReadFile(home_.settings()).find("a=Alpha,2026/01/02"), std::string::npos)
      << "an update keeps the description";
}

TEST_F(CountingHostTest, ExportAndImportWantThePassword) {
  Start("");
  const std::string before = ReadFile(home_.settings());
  const struct {
    const char* command;
    std::vector<std::string> fields;
  } kCases[] = {
      {"export", {"pass=wrong"}},
      {"export", {"pass=PW"}},
      {"import", {"pass=wrong", "csv=name,value,description,created\r\nz,1,,\r\na,9,,\r\n"}},
  };
  for (const auto& c : kCases) {
    auto reply = Post(c.command, c.fields);
    ASSERT_TRUE(reply) << c.command;
    // A script reads the status: a refusal is never a 200 page it could save as the file.
    EXPECT_EQ(reply->status, 403) << c.command;
    EXPECT_NE(reply->body.find("Wrong password"), std::string::npos) << c.command;
    EXPECT_EQ(reply->body.find("name,value"), std::string::npos) << c.command;
  }
  EXPECT_EQ(ReadFile(home_.settings()), before);
  const auto values = ListedValues(host_->port());
  EXPECT_EQ(values.count("z"), 0u);
  EXPECT_EQ(values.at("a"), 0);
}

TEST_F(CountingHostTest, AnInvalidRowChangesNothing) {
  Start("");
  const std::string before = ReadFile(home_.settings());
  const std::string header = "name,value,description,created\r\n";
  std::string full = header;
  for (int i = 0; i < 1000; ++i) full += "n" + std::to_string(i) + ",1,,\r\n";
  const struct {
    std::string csv;
    const char* message;
  } kCases[] = {
      {"name,value\r\n", "Error  Import line 1: the header must be name,value,description,created"},
      {header + "c,1,ok,\r\nd e,1,,\r\n", "Error  Import line 3: invalid counter name"},
      {header + "c,1,ok,\r\nx=y,1,,\r\n", "Error  Import line 3: invalid counter name"},
      {header + ",1,,\r\n", "Error  Import line 2: invalid counter name"},
      {header + "c,12abc,,\r\n", "Error  Import line 2: the value is not a 32-bit integer"},
      {header + "c,2147483648,,\r\n", "Error  Import line 2: the value is not a 32-bit integer"},
      {header + "c,1,,\r\nc,2,,\r\n", "Error  Import line 3: c appears twice"},
      {header + "c,1,two\r\n", "Error  Import line 2: expected 4 fields, found 3"},
      {header + "c,1,\"open,\r\n", "Error  Import line 2: quote not closed"},
      {full, "Error  Import line 1000: the counter table is full"},
  };
  for (const auto& c : kCases) {
    auto reply = Post("import", {"pass=pw", "csv=" + c.csv});
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find(std::string("<B><FONT COLOR=red>") + c.message + "</FONT></B>"),
              std::string::npos)
        << c.message << "\n"
        << reply->body.substr(0, 600);
    EXPECT_EQ(ReadFile(home_.settings()), before) << c.message;
  }
  const auto values = ListedValues(host_->port());
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("b"), 5);
}

// Behind a listed proxy that adds its own X-Forwarded-For line, a client's line before it must
// not name the visitor: every line is read, and the right-most address, the one the proxy
// added, is the client.
TEST_F(CountingHostTest, EveryForwardedForLineIsRead) {
  Start("window=60\r\nproxies=127.0.0.1\r\nmetrics=1\r\n");
  for (int i = 0; i < 10; ++i) {
    const std::string forged = "X-Forwarded-For: 198.51.100." + std::to_string(i + 1);
    Hit("127.0.0.1", kFirefox, nullptr, "df=a",
        {"-H", forged, "-H", "X-Forwarded-For: 203.0.113.5"});
  }
  EXPECT_EQ(ValueOfA(), 1) << "one visitor, whatever its own line says";
  Hit("127.0.0.1", kFirefox, nullptr, "df=a",
      {"-H", "X-Forwarded-For: 198.51.100.1", "-H", "X-Forwarded-For: 203.0.113.6"});
  EXPECT_EQ(ValueOfA(), 2) << "another client behind the proxy";
  EXPECT_EQ(NotCounted("window"), 9);
}

// Only the Referer's host decides, however long the rest; forms no browser sends for the
// allowed host are not taken for it.
TEST_F(CountingHostTest, LongReferersCountAndForgedOnesDoNot) {
  Start("referers=example.com\r\nmetrics=1\r\n");
  const std::string longReferer = "https://example.com/search?q=" + std::string(3000, 'q');
  Hit("127.0.0.1", kFirefox, longReferer.c_str());
  EXPECT_EQ(ValueOfA(), 1) << "a Referer over 2 KB from the allowed host";
  const std::string tooLong = "https://example.com/?" + std::string(7000, 'q');
  Hit("127.0.0.1", kFirefox, tooLong.c_str());
  EXPECT_EQ(ValueOfA(), 2) << "as long as the host takes a header";
  Hit("127.0.0.1", kFirefox, "https://evil.net\\@example.com/");
  Hit("127.0.0.1", kFirefox, "https://example.com:evil.net/");
  EXPECT_EQ(ValueOfA(), 2);
  EXPECT_EQ(NotCounted("referer"), 2);
}

// Text the manager accepts and a spreadsheet would run goes out guarded and comes back exact.
TEST_F(CountingHostTest, ExportGuardsFormulasAndImportRestoresThem) {
  Start("");
  const struct {
    const char* name;
    const char* desc;    // as the form posts it
    const char* stored;  // as the counter keeps it
  } kCounters[] = {
      {"-minus", "%3DHYPERLINK(%22http://evil.test%22)", "=HYPERLINK(\"http://evil.test\")"},
      {"@at", "%2BSUM(1%2B1)", "+SUM(1+1)"},
      {"plain", "'quoted'", "'quoted'"},
  };
  for (const auto& c : kCounters) {
    ASSERT_EQ(ManagerCommand(host_->port(), "add", c.name, c.desc), "Counter Added!") << c.name;
  }
  auto exported = Post("export", {"pass=pw"});
  ASSERT_TRUE(exported);
  const std::string body = exported->body;
  for (const char* line : {"\r\n'-minus,0,\"'=HYPERLINK(\"\"http://evil.test\"\")\",",
                           "\r\n'@at,0,'+SUM(1+1),", "\r\nplain,0,''quoted',"}) {
    EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
  }
  for (const auto& c : kCounters) {
    EXPECT_NE(ReadFile(home_.settings()).find(std::string(c.name) + "=" + c.stored + ","),
              std::string::npos)
        << "stored as typed: " << c.name;
  }

  FreshInstall fresh;
  ASSERT_TRUE(fresh.started());
  auto imported = fresh.Import("csv=" + body);
  ASSERT_TRUE(imported);
  EXPECT_NE(imported->body.find("Imported 5 counters (5 added, 0 updated)"), std::string::npos)
      << imported->body;
  for (const auto& c : kCounters) {
    EXPECT_NE(ReadFile(fresh.home().settings()).find(std::string(c.name) + "=" + c.stored + ","),
              std::string::npos)
        << "imported exactly: " << c.name;
  }
  auto again = fresh.Export();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, body);
}

// Every byte of a form value, %XX-encoded, as a browser posts a file's text.
std::string FormEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

TEST_F(CountingHostTest, ANulByteRefusesTheWholeImportAndNamesItsLine) {
  Start("");
  const std::string before = ReadFile(home_.settings());
  const std::string csv = "name,value,description,created\r\nA1,1,a,\r\nB1,2,b,\r\n" +
                          std::string(1, '\0') + "C1,3,c\r\nnot a record\r\n";
  auto reply =
      Curl(home_.path(), {"--data-binary", "pass=pw&csv=" + FormEncoded(csv), base_ + "?import"});
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("Error  Import line 4: the file holds a NUL byte"), std::string::npos)
      << reply->body.substr(0, 600);
  EXPECT_EQ(ReadFile(home_.settings()), before);
  EXPECT_EQ(ListedValues(host_->port()).count("A1"), 0u);
}

// A name stored in another code page still gets a JSON answer a parser takes.
TEST_F(CountingHostTest, ValueAnswersUtf8ForANameThatIsNot) {
  home_.Write(
      "[global]\r\npass=pw\r\n[counter]\r\nsj\x83J\x83"
      "E\x83\x93\x83^=7\r\n"
      "gr\xC3\xBC\xC3\x9F=8\r\n");
  host_.emplace(std::vector<std::string>{"--home", home_.path()});
  ASSERT_TRUE(host_->started());
  const std::string base =
      "http://127.0.0.1:" + std::to_string(host_->port()) + "/cgi-bin/Vormel.dll?value?name=";
  auto shiftJis = Curl(home_.path(), {base + "sj%83J%83E%83%93%83%5E"});
  ASSERT_TRUE(shiftJis);
  EXPECT_EQ(shiftJis->body,
            "{\"name\":\"sj\\u0083J\\u0083E\\u0083\\u0093\\u0083^\",\"value\":7,"
            "\"nameEncoding\":\"latin1\"}");
  auto utf8 = Curl(home_.path(), {base + "gr%C3%BC%C3%9F"});
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->body, "{\"name\":\"gr\xC3\xBC\xC3\x9F\",\"value\":8}") << "UTF-8 as before";
}

// What a shell leaves of an export (csv="$(curl ... export)": the last CRLF cut to a CR), and
// the same file with LF or CR line ends, import as the export itself does.
TEST_F(CountingHostTest, ImportTakesItsExportAfterAShellRoundTrip) {
  Start("");
  auto exported = Post("export", {"pass=pw"});
  ASSERT_TRUE(exported);
  std::string shell = exported->body;
  ASSERT_TRUE(shell.ends_with("\r\n"));
  shell.pop_back();
  auto withEnds = [&](const char* end) {
    std::string text;
    for (char c : exported->body) {
      if (c == '\n') continue;
      if (c == '\r') {
        text += end;
      } else {
        text += c;
      }
    }
    return text;
  };
  for (const std::string& csv : {shell, withEnds("\n"), withEnds("\r")}) {
    FreshInstall fresh;
    ASSERT_TRUE(fresh.started());
    auto imported = fresh.Import("csv=" + csv);
    ASSERT_TRUE(imported);
    EXPECT_NE(imported->body.find("Imported 2 counters (2 added, 0 updated)"), std::string::npos)
        << imported->body.substr(0, 600);
    auto again = fresh.Export();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, exported->body);
  }
}

constexpr char kCamo[] = "github-camo (876de43e)";
constexpr char kGmailProxy[] =
    "Mozilla/5.0 (Windows NT 5.1; rv:11.0) Gecko Firefox/11.0 (via ggpht.com GoogleImageProxy)";
constexpr char kCrawler[] =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

// Until more than `seconds` are left of the monotonic clock's minute, the one the proxy cap
// counts in (the host runs on the same clock): a test's hits then share one minute.
void WaitForRoomInTheMinute(int seconds) {
  using namespace std::chrono;
  const auto intoMinute =
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 60'000;
  if (intoMinute > 60'000 - seconds * 1000) {
    std::this_thread::sleep_for(milliseconds(60'000 - intoMinute + 50));
  }
}

// Image proxies against each counting setting: three hits from each User-Agent, in turn, all
// from one address and with a Referer off the list; how far each group advances counter a.
TEST_F(CountingHostTest, ImageProxiesAgainstEachCountingSetting) {
  const char* const kAgents[] = {kCamo, kGmailProxy, kFirefox, kCrawler};
  const struct {
    const char* settings;
    long long advances[4];  // camo, Google's image proxy, a browser, a crawler
    long long proxyCapped;  // vormel_hits_not_counted_total{reason="proxycap"}; -1: no series
  } kCases[] = {
      // The window takes every view through a proxy for one visitor; not so for proxies.
      {"window=60\r\n", {3, 3, 1, 1}, -1},
      // A proxy is no crawler.
      {"bots=skip\r\n", {3, 3, 3, 0}, -1},
      // A proxy sends no Referer; one that did is not looked at.
      {"referers=example.com\r\n", {3, 3, 0, 0}, -1},
      // Four proxy hits per minute on the counter, whichever proxy; others are not capped.
      {"proxycap=4\r\n", {3, 1, 3, 3}, 2},
      {"window=60\r\nbots=skip\r\nreferers=example.com\r\nproxycap=4\r\n", {3, 1, 0, 0}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings);
    Start(std::string(c.settings) + "metrics=1\r\n");
    WaitForRoomInTheMinute(20);
    long long before = ValueOfA();
    for (std::size_t a = 0; a < std::size(kAgents); ++a) {
      for (int i = 0; i < 3; ++i) Hit("127.0.0.1", kAgents[a], "https://elsewhere.test/");
      const long long now = ValueOfA();
      EXPECT_EQ(now - before, c.advances[a]) << kAgents[a];
      before = now;
    }
    EXPECT_EQ(NotCounted("proxycap"), c.proxyCapped);
  }
}

}  // namespace
}  // namespace vormel::testing
