// Bad input through the whole request flow (selection, binding, decoding, handlers): each
// request of the table gets its message, error page or error image, and neither the table nor
// the settings file changes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "service/counter_extension.h"
#include "tests/renderer/gif_decode.h"
#include "tests/support/fake_request.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_home.h"

namespace vormel::testing {
namespace {

// The settings file every test starts from, with CRLF line ends and three sections. One counter
// name is raw non-ASCII bytes. Each test compares the file before and after, so any rewrite, even
// of line ends, fails it.
const std::string kSettings =
    "[global]\r\npass=pw\r\ncommit=3600\r\n"
    "[counter]\r\nhome=5\r\n\x83\x65\x83\x58=9\r\n"
    "[desc]\r\nhome=Home,2024/01/01\r\n";

// What `Send` keeps of one response. All three fields stay empty when no header was sent, so a
// handler that answers nothing fails every status check.
struct Answer {
  std::string status;
  std::string contentType;
  std::string body;
};

class BadInputTest : public ::testing::Test {
 protected:
  // The file is written before the extension is constructed, so anything the constructor reads
  // finds `kSettings`, not an earlier test's leftovers.
  void SetUp() override {
    home_.WriteSettings(kSettings);
    server_ = std::make_unique<CounterExtension>();
  }

  // `remote`: the client's REMOTE_ADDR; none when empty.
  Answer Send(const std::string& method, const std::string& query, const std::string& body = "",
              const std::string& remote = "") {
    FakeRequest request(method, query, body, body.size() / 2);
    request.remoteAddr = remote;
    server_->HttpExtensionProc(request.block());
    Answer answer;
    // With no header sent, the caller gets an empty `Answer` rather than reading an empty
    // `headerSends`.
    if (request.headerSends.empty()) return answer;
    answer.status = request.headerSends.front().statusLine;
    const std::string& header = request.headerSends.front().header;
    // Any header without "image/gif" counts as "html". The check only tells the image apart from
    // everything else.
    answer.contentType = header.find("image/gif") != std::string::npos ? "gif" : "html";
    const std::string written = request.Written();
    // The body is everything written after its first two bytes. For example, 5 written bytes give
    // the last 3, and fewer than 2 give an empty body.
    answer.body = written.size() >= 2 ? written.substr(2) : "";
    return answer;
  }

  // Snapshots the table as "name=value;" in `ForEach` order; a counter home of 5 adds "home=5;".
  // Comparing two snapshots catches changed values, added or removed names, and reordering.
  std::string Table() const {
    std::string out;
    const CounterTable& table = server_->store().table();
    table.ForEach([&](int i, const char* name) {
      out += std::string(name) + "=" + std::to_string(table.Value(i)) + ";";
    });
    return out;
  }

  TempHome home_;
  std::unique_ptr<CounterExtension> server_;
};

// Gives an empty string when `times` is zero or negative.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct CommandCase {
  std::string label;
  std::string body;    // POST body of Vormel.dll?command
  std::string expect;  // the page's message, "<auth>", or a status line for an error page
};

// There are 20 fixed cases plus 20 bytes times 3 types from the loop, 80 in all. Messages must
// match exactly, including the two blanks after "Error".
std::vector<CommandCase> CommandCases() {
  const std::string tail = "&pass=pw";
  std::vector<CommandCase> cases = {
      {"wrong password", "type=add&name=x&desc=y&pass=pW", "<auth>"},
      {"password of 10,000 bytes", "type=add&name=x&desc=y&pass=" + std::string(10000, 'p'),
       "<auth>"},
      {"cut escape in the password", "type=add&name=x&desc=y&pass=pw%7", "<auth>"},
      {"type of 10,000 bytes", "type=" + std::string(10000, 'a') + "&name=x&desc=y" + tail,
       "Error  invalid command type"},
      {"name of 5,000 bytes, cut to 64, not found",
       "type=del&name=" + std::string(5000, 'n') + "&desc=" + tail,
       "Error  Counter Name not found!"},
      {"description of 60,000 bytes for a missing name",
       "type=reset&name=none&desc=" + std::string(60000, '1') + tail,
       "Error  Counter Name not found!"},
      {"invalid escape in a name", "type=add&name=a%zzb&desc=y" + tail,
       "Error  Invalid Counter Name"},
      {"half escape ending a name", "type=add&name=ab%4&desc=y" + tail,
       "Error  Invalid Counter Name"},
      {"lone percent", "type=add&name=%25&desc=y" + tail, "Error  Invalid Counter Name"},
      {"escaped NUL empties the name", "type=add&name=%00abc&desc=y" + tail,
       "Error  Input Counter Name or Description"},
      {"name of 0x81 0x40 runs", "type=add&name=" + Repeat("%81%40", 50) + "&desc=y" + tail,
       "Error  Input Counter Name or Description"},
      {"description of 0x81 0x40 runs and blanks",
       "type=add&name=x&desc=" + Repeat("%81%40+", 40) + tail,
       "Error  Input Counter Name or Description"},
      {"line break injecting a key", "type=add&name=x&desc=a%0D%0Aevil%3D1" + tail,
       "Error  Invalid Description"},
      {"reset value with a line break", "type=reset&name=home&desc=1%0A%5Bglobal%5D" + tail,
       "Error  Invalid Description"},
      {"existing name", "type=add&name=home&desc=again" + tail, "Error  Counter Name Exist!"},
      {"body over 64 KB", "type=add&name=x&desc=" + std::string(70000, 'd') + tail,
       "413 Request Entity Too Large"},
      {"parameter twice", "type=add&name=x&name=y&desc=d" + tail, "400 Bad Request"},
      {"unknown parameter", "type=add&name=x&desc=d&evil=1" + tail, "400 Bad Request"},
      {"missing parameter", "type=add&name=x" + tail, "400 Bad Request"},
      {"positional after named", "type=add&x&desc=d" + tail, "400 Bad Request"},
  };
  // Every refused name byte, escaped as a form would send it, for each change type.
  for (char c : std::string("=[];,&%+?#\"'<>\x01\t\n\r\x1f\x7f", 20)) {
    // The explicit length 20 is the literal's full length, so every listed byte is taken. Each
    // byte is wrapped as "a", the escaped byte, "b", so it sits inside a non-empty name.
    for (const char* type : {"add", "reset", "del"}) {
      cases.push_back({"refused byte " + std::to_string(static_cast<int>(c)) + " in " + type,
                       std::string("type=") + type + "&name=a" + PercentEncoded(std::string(1, c)) +
                           "b&desc=1" + tail,
                       "Error  Invalid Counter Name"});
    }
  }
  return cases;
}

TEST_F(BadInputTest, CommandsAnswerAndChangeNothing) {
  const std::string file = home_.ReadSettings();
  const std::string table = Table();
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.label);
    const Answer answer = Send("POST", "command", c.body);
    // An expectation starting with a digit is a status line of an error page. Anything else is the
    // message of a 200 page, "<auth>" standing for the authorization failure.
    if (c.expect[0] >= '0' && c.expect[0] <= '9') {
      EXPECT_EQ(answer.status, c.expect);
      EXPECT_EQ(answer.contentType, "html");
    } else {
      EXPECT_EQ(answer.status, "200 OK");
      EXPECT_EQ(MessageOf(answer.body), c.expect);
    }
    // Checked after every case, so a case that writes and a later one that writes back cannot
    // cancel out.
    EXPECT_EQ(home_.ReadSettings(), file);
    EXPECT_EQ(Table(), table);
  }
}

TEST_F(BadInputTest, FullTableRefusesAddThroughTheForm) {
  {
    // The table is filled under its writer lock, from the current count up to `kMaxCounters`, with
    // names f<i>. The block ends, and the lock is released, before the request is sent.
    std::unique_lock<SharedMutex> guard(server_->store().table().lock);
    for (int i = server_->store().table().count; i < kMaxCounters; ++i) {
      ASSERT_TRUE(server_->store().table().Append(("f" + std::to_string(i)).c_str()));
    }
  }
  const std::string file = home_.ReadSettings();
  const std::string table = Table();
  EXPECT_EQ(MessageOf(Send("POST", "command", "type=add&name=x&desc=y&pass=pw").body),
            "Error  Counter Table Full");
  EXPECT_EQ(home_.ReadSettings(), file);
  EXPECT_EQ(Table(), table);
}

TEST_F(BadInputTest, ImagesOfBadParametersAreTheErrorImageAndAdvanceNothing) {
  // The error image: "?" in the default style. A valid image of one digit has the same size.
  const Answer reference = Send("GET", "counter?p=df=none");
  ASSERT_EQ(reference.contentType, "gif");
  const auto errorImage = DecodeGif(reinterpret_cast<const unsigned char*>(reference.body.data()),
                                    static_cast<int>(reference.body.size()));
  const Answer digit = Send("GET", "counter?p=lit=0");
  const auto digitImage = DecodeGif(reinterpret_cast<const unsigned char*>(digit.body.data()),
                                    static_cast<int>(digit.body.size()));
  ASSERT_TRUE(errorImage.ok && digitImage.ok);
  // Same width but different pixels shows the reference is the error image and not a one-digit
  // image.
  EXPECT_EQ(errorImage.width, digitImage.width);
  EXPECT_NE(errorImage.pixels, digitImage.pixels);

  const std::string file = home_.ReadSettings();
  const std::string table = Table();
  struct ImageCase {
    const char* label;
    std::string query;
    std::string status;  // "200 OK": the error image; else an error page
  };
  const std::vector<ImageCase> cases = {
      {"empty name", "counter?p=df=", "200 OK"},
      {"name in another case", "counter?p=df=HOME", "200 OK"},
      {"name with an escaped '='", "counter?p=df=ho%3Dme", "200 OK"},
      {"invalid escape", "counter?p=df=home%zz", "200 OK"},
      {"half escape", "counter?p=df=home%4", "200 OK"},
      {"name of 5,000 bytes", "counter?p=df=" + std::string(5000, 'h'), "200 OK"},
      {"0x81 0x40 run around a name", "counter?p=df=" + Repeat("%81%40", 20) + "home", "200 OK"},
      {"half a Shift-JIS name", "counter?p=df=%83%65", "200 OK"},
      {"digits that are not", "counter?p=lit=12x", "200 OK"},
      {"no parameters", "counter?p=", "200 OK"},
      {"10,000 commas", "counter?p=" + std::string(10000, ','), "200 OK"},
      {"p twice", "counter?p=df=home&p=df=home", "400 Bad Request"},
      {"unknown parameter", "counter?p=df=home&q=1", "400 Bad Request"},
      {"no p at all", "counter", "400 Bad Request"},
      {"unknown command", "counters?p=df=home", "501 Not Implemented"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer answer = Send("GET", c.query);
    EXPECT_EQ(answer.status, c.status);
    // A 200 answer must be the error image itself, not merely any GIF.
    if (c.status == "200 OK") {
      EXPECT_EQ(answer.contentType, "gif");
      EXPECT_EQ(answer.body, reference.body);
    } else {
      EXPECT_EQ(answer.contentType, "html");
    }
    EXPECT_EQ(Table(), table);
  }
  // The empty method counts as unsupported too, and answers like PUT and DELETE.
  for (const char* method : {"PUT", "DELETE", ""}) {
    EXPECT_EQ(Send(method, "counter?p=df=home").status, "501 Not Implemented") << method;
  }
  EXPECT_EQ(Table(), table);
  // Destroying the extension runs its last commit. The file is compared after it, so anything
  // written at shutdown is included.
  server_.reset();  // the final commit pass: nothing advanced, nothing written
  EXPECT_EQ(home_.ReadSettings(), file);
}

// Password guessing: five wrong passwords lock the address out of List and Command, with the
// authorization-failure answer unchanged; other addresses sign in as before.
TEST_F(BadInputTest, WrongPasswordsLockTheAddressOutAndNoOneElse) {
  const std::string file = home_.ReadSettings();
  const std::string table = Table();
  // The first refusal is kept as the reference. Locked answers below must be identical to it, so a
  // guesser cannot tell a lockout from a wrong password.
  const Answer refused = Send("POST", "list", "pass=wrong", "192.0.2.1");
  EXPECT_EQ(refused.status, "200 OK");
  EXPECT_EQ(MessageOf(refused.body), "<auth>");
  ::testing::internal::CaptureStderr();
  // Four more wrong passwords make five in all from 192.0.2.1.
  for (int i = 0; i < 4; ++i) Send("POST", "list", "pass=wrong" + std::to_string(i), "192.0.2.1");
  // Five wrong passwords from five addresses of one /64, ::0 to ::4. They are counted together,
  // and ::4, the fifth, is the one logged.
  for (int i = 0; i < 5; ++i) Send("POST", "list", "pass=x", "2001:db8:0:7::" + std::to_string(i));
  struct Case {
    const char* label;
    std::string query, body, remote;
    bool locked;
  } cases[] = {
      {"right password, locked address", "list", "pass=pw", "192.0.2.1", true},
      {"list over GET", "list?pass=pw", "", "192.0.2.1", true},
      {"command", "command", "type=add&name=new&desc=d&pass=pw", "192.0.2.1", true},
      {"the same /64", "list", "pass=pw", "2001:db8:0:7:abcd::1", true},
      {"another address", "list", "pass=pw", "192.0.2.2", false},
      {"another /64", "list", "pass=pw", "2001:db8:0:8::1", false},
      {"no address", "list", "pass=pw", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty body means the password travels in the query, so GET is used. Otherwise the form is
    // posted.
    const Answer answer = Send(c.body.empty() ? "GET" : "POST", c.query, c.body, c.remote);
    if (c.locked) {
      EXPECT_EQ(answer.status, refused.status);
      EXPECT_EQ(answer.contentType, refused.contentType);
      EXPECT_EQ(answer.body, refused.body);
    } else {
      EXPECT_EQ(answer.status, "200 OK");
      // "Service Manager" appears only on the page reached after a successful sign-in.
      EXPECT_NE(answer.body.find("Service Manager"), std::string::npos);
    }
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Table(), table);
  EXPECT_EQ(home_.ReadSettings(), file);
  // Each lockout once, with the address that caused it.
  std::size_t lines = 0;
  // Counts every occurrence. Two are expected, one for the IPv4 address and one for the /64.
  for (std::size_t at = log.find("sign-in locked"); at != std::string::npos;
       at = log.find("sign-in locked", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("from 192.0.2.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("from 2001:db8:0:7::4 (its /64)"), std::string::npos) << log;
}

// A change that cannot reach the file is refused and changes nothing, delete as add and reset:
// here the settings directory has been replaced by a file (ENOTDIR on every write).
TEST_F(BadInputTest, ChangesThatCannotBeWrittenChangeNothing) {
  const std::string file = home_.ReadSettings();
  const std::string table = Table();
  // The directory is moved aside and a regular file is created at its path, so every write under
  // it fails.
  const std::string moved = home_.dir() + ".moved";
  ASSERT_EQ(std::rename(home_.dir().c_str(), moved.c_str()), 0);
  { std::ofstream(home_.dir()) << "not a directory"; }
  for (const char* body : {"type=del&name=home&desc=&pass=pw", "type=add&name=n&desc=d&pass=pw",
                           "type=reset&name=home&desc=9&pass=pw"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(MessageOf(Send("POST", "command", body).body),
              "Error  Could not write settings file");
    EXPECT_EQ(Table(), table);
  }
  ASSERT_EQ(std::remove(home_.dir().c_str()), 0);
  ASSERT_EQ(std::rename(moved.c_str(), home_.dir().c_str()), 0);
  EXPECT_EQ(home_.ReadSettings(), file);
  // The counter is still there, and the delete goes through once the file can be written.
  EXPECT_EQ(MessageOf(Send("POST", "command", "type=del&name=home&desc=&pass=pw").body),
            "Counter Deleted!");
  // "home=" also starts the [desc] line, so the delete must remove both the counter and its
  // description.
  EXPECT_EQ(home_.ReadSettings().find("home="), std::string::npos);
}

}  // namespace
}  // namespace vormel::testing
