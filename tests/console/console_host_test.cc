// The console through a running vormel-host: the session (no cookie, a wrong password, a
// forged or signed-out token, a lockout), and every action changing exactly what it says,
// then a reload of the page it leads to changing nothing; on a settings-file install and on a
// Redis install.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../host/host_process.h"
#ifdef VORMEL_HAVE_REDIS
#include "../redis/redis_process.h"
#endif

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPass[] = "console-pw";
constexpr char kDll[] = "/cgi-bin/Vormel.dll";

std::optional<Response> Request(int port, const std::string& method, const std::string& target,
                                const std::string& cookie = "", const std::string& body = "",
                                const std::string& type = "application/x-www-form-urlencoded",
                                const std::string& source = "") {
  Client client(port, 5s, source);
  std::string head =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie.empty()) head += "Cookie: vormel_console=" + cookie + "\r\n";
  if (method == "POST") {
    head += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (!client.Send(head + "\r\n" + body)) return std::nullopt;
  return client.Read();
}

// The token of a Set-Cookie field; "" for none or a cleared one.
std::string CookieOf(const Response& response) {
  const std::string field = response.Field("Set-Cookie");
  const std::string prefix = "vormel_console=";
  if (!field.starts_with(prefix)) return "";
  return field.substr(prefix.size(), field.find(';') - prefix.size());
}

// The console's result sentence on a page and its class: "ok: ..." or "err: ...", "" for none;
// a field's refusal, shown beside the field, is an "err: ..." too.
std::string ResultOf(const std::string& page) {
  for (const std::string kind : {"ok", "err", "field-err"}) {
    const std::string open =
        "<p class=\"" + std::string(kind == "field-err" ? "" : "msg ") + kind + "\"";
    const std::size_t at = page.find(open);
    if (at == std::string::npos) continue;
    const std::size_t start = page.find('>', at) + 1;
    return (kind == "field-err" ? "err" : kind) + ": " +
           page.substr(start, page.find("</p>", start) - start);
  }
  return "";
}

class Install {
 public:
  // `store`: "" for the settings file, else a shared store's URL.
  explicit Install(const std::string& store) {
    std::string settings = std::string("[global]\r\npass=") + kPass + "\r\ncommit=1\r\n";
    if (!store.empty()) settings += "store=" + store + "\r\n";
    settings += "[counter]\r\nalpha=5\r\nbeta=70\r\n[desc]\r\nalpha=First,2024/01/02\r\n";
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{}, std::vector<std::string>{},
                                          settings);
  }
  HostProcess& host() { return *host_; }
  int port() const { return host_->port(); }

 private:
  std::unique_ptr<HostProcess> host_;
};

std::string SignIn(int port) {
  std::optional<Response> answer =
      Request(port, "POST", std::string(kDll) + "?console", "", std::string("pass=") + kPass);
  if (!answer || answer->status != 303) return "";
  return CookieOf(*answer);
}

// The value JSON of `name` answers; -1 when it has none.
long long Value(int port, const std::string& name) {
  std::optional<Response> answer = Get(port, std::string(kDll) + "?value?name=" + name);
  if (!answer || answer->status != 200) return -1;
  const std::size_t at = answer->body.find("\"value\":");
  return at == std::string::npos ? -1 : std::atoll(answer->body.c_str() + at + 8);
}

std::string Values(int port) {
  std::string text;
  for (const char* name : {"alpha", "beta", "gamma", "new"}) {
    text += std::string(name) + "=" + std::to_string(Value(port, name)) + ";";
  }
  return text;
}

struct Action {
  const char* label;
  std::string command;  // consoleadd, ...
  std::string body;
  std::string result;  // the sentence the page it leads to shows, with its class
  std::string values;  // Values() afterwards
  std::string type = "application/x-www-form-urlencoded";
  std::string shows = "";  // more the page shows, beside the result: a refused field kept
};

const std::string kUpload =
    "--b0undary\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"x.csv\"\r\n"
    "Content-Type: text/csv\r\n\r\nname,value,description,created\r\nnew,12,N,\r\nbeta,3,,\r\n"
    "\r\n--b0undary--\r\n";
const std::string kBadUpload =
    "--b0undary\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"x.csv\"\r\n\r\n"
    "name,value,description,created\r\nnew,12,N,\r\nbeta,x,,\r\n--b0undary--\r\n";
const std::string kMultipart = "multipart/form-data; boundary=b0undary";

// Each action in turn on one install: what the page says, what the counters hold after it
// and after a reload of the page it led to.
void RunActions(Install& install) {
  ASSERT_TRUE(install.host().started()) << install.host().Stderr();
  const int port = install.port();
  const std::string cookie = SignIn(port);
  ASSERT_FALSE(cookie.empty());
  const Action actions[] = {
      {"add", "consoleadd", "name=gamma&desc=Third", "ok: Counter gamma added.",
       "alpha=5;beta=70;gamma=0;new=-1;"},
      {"add with a blank", "consoleadd", "name=my+page&desc=", "err: A name cannot hold a blank",
       "alpha=5;beta=70;gamma=0;new=-1;"},
      {"add again", "consoleadd", "name=gamma&desc=", "err: A counter named gamma already exists.",
       "alpha=5;beta=70;gamma=0;new=-1;"},
      {"reset", "consolereset", "name=alpha&value=1500", "ok: Counter alpha reset.",
       "alpha=1500;beta=70;gamma=0;new=-1;"},
      {"reset 12x", "consolereset", "name=alpha&value=12x", "err: The new value must be",
       "alpha=1500;beta=70;gamma=0;new=-1;", "application/x-www-form-urlencoded",
       "value=\"12x\" aria-invalid=\"true\""},
      {"reset too large", "consolereset", "name=alpha&value=99999999999",
       "err: The new value must be", "alpha=1500;beta=70;gamma=0;new=-1;",
       "application/x-www-form-urlencoded", "value=\"99999999999\" aria-invalid=\"true\""},
      {"reset negative", "consolereset", "name=alpha&value=-3", "ok: Counter alpha reset.",
       "alpha=-3;beta=70;gamma=0;new=-1;"},
      {"delete unconfirmed", "consoledelete", "name=gamma", "err: Tick the box",
       "alpha=-3;beta=70;gamma=0;new=-1;"},
      {"delete", "consoledelete", "name=gamma&confirm=yes",
       "ok: Counter gamma and its history deleted.", "alpha=-3;beta=70;gamma=-1;new=-1;"},
      {"import with a bad line", "consoleimport", kBadUpload,
       "err: Import line 3: the value is not a 32-bit integer.",
       "alpha=-3;beta=70;gamma=-1;new=-1;", kMultipart},
      {"import", "consoleimport", kUpload, "ok: Imported 2 counters (1 added, 1 updated).",
       "alpha=-3;beta=3;gamma=-1;new=12;", kMultipart},
      {"import without a file", "consoleimport", "", "err: Choose a CSV file",
       "alpha=-3;beta=3;gamma=-1;new=12;"},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.label);
    std::optional<Response> answer = Request(port, "POST", std::string(kDll) + "?" + action.command,
                                             cookie, action.body, action.type);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 303) << answer->head << answer->body;
    const std::string location = answer->Field("Location");
    ASSERT_TRUE(location.starts_with("Vormel.dll?console")) << location;
    EXPECT_EQ(location.find(kPass), std::string::npos);
    EXPECT_EQ(Values(port), action.values);
    // A refused field is where the page opens; a browser keeps the fragment to itself.
    const std::size_t fragment = location.find('#');
    EXPECT_EQ(fragment == std::string::npos ? "" : location.substr(fragment),
              action.shows.empty() ? "" : "#reset-value");
    for (int load = 0; load < 2; ++load) {  // the page, then a reload of it
      std::optional<Response> page =
          Request(port, "GET", "/cgi-bin/" + location.substr(0, fragment), cookie);
      ASSERT_TRUE(page);
      EXPECT_EQ(ResultOf(page->body).substr(0, action.result.size()), action.result);
      EXPECT_NE(page->body.find(action.shows), std::string::npos) << action.shows;
      EXPECT_EQ(Values(port), action.values);
    }
  }
  std::optional<Response> exported =
      Request(port, "GET", std::string(kDll) + "?consoleexport", cookie);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->status, 200);
  EXPECT_EQ(exported->Field("Content-Type"), "text/csv");
  EXPECT_NE(exported->body.find("\r\nnew,12,N,"), std::string::npos) << exported->body;
  EXPECT_NE(exported->body.find("\r\nalpha,-3,First,2024/01/02\r\n"), std::string::npos);

  // The list shows what the actions left, a search finds by description.
  std::optional<Response> list =
      Request(port, "GET", std::string(kDll) + "?console&q=firs", cookie);
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find(">alpha</a>"), std::string::npos);
  EXPECT_EQ(list->body.find(">new</a>"), std::string::npos);
  // The search form's own GET, as a browser sends it.
  list = Request(port, "GET", std::string(kDll) + "?MfcISAPICommand=console&q=new&sort=-value",
                 cookie);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find(">new</a>"), std::string::npos);
  EXPECT_EQ(list->body.find(">alpha</a>"), std::string::npos);
}

TEST(ConsoleHostTest, ActionsOnASettingsFileInstall) {
  Install install("");
  RunActions(install);
}

#ifdef VORMEL_HAVE_REDIS
TEST(ConsoleHostTest, ActionsOnARedisInstall) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  Install install(redis->Url());
  RunActions(install);
  EXPECT_EQ(redis->Integer({"HGET", "{vormel}:totals", "new"}), 12);
  EXPECT_EQ(redis->Integer({"HEXISTS", "{vormel}:totals", "gamma"}), 0);
}
#endif

TEST(ConsoleHostTest, SessionsGuardEveryPageAndAction) {
  Install install("");
  ASSERT_TRUE(install.host().started()) << install.host().Stderr();
  const int port = install.port();
  const std::string console = std::string(kDll) + "?console";

  // No cookie: the sign-in page, whose form posts the password to the console.
  std::optional<Response> page = Request(port, "GET", console);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("action=\"Vormel.dll?console\""), std::string::npos);
  EXPECT_NE(page->body.find("name=\"pass\""), std::string::npos);
  EXPECT_EQ(ResultOf(page->body), "");

  page = Request(port, "POST", console, "", "pass=wrong");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_EQ(CookieOf(*page), "");
  EXPECT_EQ(ResultOf(page->body).substr(0, 28), "err: That password is not ri");

  page = Request(port, "POST", console, "", std::string("pass=") + kPass);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 303);
  EXPECT_EQ(page->Field("Location"), "Vormel.dll?console");
  const std::string cookie = CookieOf(*page);
  ASSERT_FALSE(cookie.empty());
  const std::string field = page->Field("Set-Cookie");
  EXPECT_NE(field.find("HttpOnly"), std::string::npos);
  EXPECT_NE(field.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(field.find("Secure"), std::string::npos);  // plain HTTP on loopback

  page = Request(port, "GET", console, cookie);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(">alpha</a>"), std::string::npos);

  // Forged tokens, and actions without a good one, change nothing.
  std::string forged = cookie;
  forged.back() = forged.back() == 'a' ? 'b' : 'a';
  for (const std::string& bad :
       {forged, std::string("1.0123456789abcdef0123456789abcdef"), std::string("x")}) {
    SCOPED_TRACE(bad);
    page = Request(port, "GET", console, bad);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("name=\"pass\""), std::string::npos);
    EXPECT_EQ(page->body.find(">alpha</a>"), std::string::npos);
    EXPECT_EQ(ResultOf(page->body).substr(0, 28), "err: Your session has ended.");
    for (const std::string& action :
         {std::string("consoleadd\r\nname=evil"), std::string("consolereset\r\nname=alpha&value=9"),
          std::string("consoledelete\r\nname=alpha&confirm=yes")}) {
      const std::size_t split = action.find("\r\n");
      std::optional<Response> refused =
          Request(port, "POST", std::string(kDll) + "?" + action.substr(0, split), bad,
                  action.substr(split + 2));
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 303);
      EXPECT_EQ(refused->Field("Location"), "Vormel.dll?console");
    }
    page = Request(port, "GET", std::string(kDll) + "?consoleexport", bad);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
  }
  EXPECT_EQ(Values(port), "alpha=5;beta=70;gamma=-1;new=-1;");
  EXPECT_EQ(Value(port, "evil"), -1);

  // A GET cannot act: the action commands answer a GET with the way to the console.
  page = Request(port, "GET", std::string(kDll) + "?consolereset&name=alpha&value=9", cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  EXPECT_EQ(Value(port, "alpha"), 5);

  // Sign-out ends the session, even for a browser that keeps the cookie.
  page = Request(port, "POST", std::string(kDll) + "?consolesignout", cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  EXPECT_NE(page->Field("Set-Cookie").find("Max-Age=0"), std::string::npos);
  page = Request(port, "GET", "/cgi-bin/" + page->Field("Location"));
  ASSERT_TRUE(page);
  EXPECT_EQ(ResultOf(page->body), "ok: You are signed out.");
  page = Request(port, "GET", console, cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find(">alpha</a>"), std::string::npos);

  // Wrong passwords from one address end in a lockout the page names, with 429.
  int status = 0;
  for (int attempt = 0; attempt < 7 && status != 429; ++attempt) {
    page = Request(port, "POST", console, "", "pass=guess", "application/x-www-form-urlencoded",
                   "127.0.0.9");
    ASSERT_TRUE(page);
    status = page->status;
  }
  EXPECT_EQ(status, 429);
  EXPECT_EQ(page->Field("Retry-After"), "60");
  EXPECT_EQ(ResultOf(page->body),
            "err: Too many wrong passwords from this address: sign-in is locked for 60 more "
            "seconds. Try again after that.");
  page = Request(port, "POST", console, "", std::string("pass=") + kPass,
                 "application/x-www-form-urlencoded", "127.0.0.9");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 429);
}

}  // namespace
}  // namespace vormel::testing
