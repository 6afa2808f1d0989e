// Export and import as a script calls them, through vormel-host and the real module: a refused
// call is a status of 400 or more (so `curl -f` fails and saves nothing) with one line of plain
// text; a client locked out by wrong passwords gets 429 and how long to wait, even with the right
// password; the right password answers as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host_process.h"

namespace vormel::testing {
namespace {

constexpr char kPass[] = "open sesame";
constexpr char kExportUrl[] = "/cgi-bin/Vormel.dll?export";
constexpr char kImportUrl[] = "/cgi-bin/Vormel.dll?import";
const std::string kCsv = "name,value,description,created\r\nfresh,41,From a file,2024-01-02\r\n";

class ExchangeAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VORMEL_BUILD_BIN");
    const std::string module = std::string(bin ? bin : VORMEL_HOST_BIN_DIR) + "/Vormel.so";
    if (!std::filesystem::exists(module)) GTEST_SKIP() << "not built yet: " << module;
    host_.emplace(std::vector<std::string>{"--module", module}, std::vector<std::string>{},
                  std::string("[global]\npass=") + kPass + "\n[counter]\nsample=7\n");
    ASSERT_TRUE(host_->started()) << host_->Stderr();
  }

  // Five wrong passwords through the manager's own sign-in: the throttle is one for all.
  void LockOut(const std::string& source) {
    for (int i = 0; i < 5; ++i) {
      auto reply = Post(host_->port(), "/cgi-bin/Vormel.dll?list", "pass=guess", source);
      ASSERT_TRUE(reply);
    }
  }

  std::optional<HostProcess> host_;
};

TEST_F(ExchangeAnswerTest, RefusalsAreStatusesWithOneLineOfText) {
  const std::string right = "pass=" + FormEncoded(kPass);
  const std::string file = "&csv=" + FormEncoded(kCsv);
  struct Case {
    const char* what;
    const char* source;  // each case its own client, so one lockout stays in its case
    bool lockedOut;
    bool get;  // a GET, as a reload of the address is
    const char* target;
    std::string body;
    int status;
    const char* text;  // the start of the body
  } const cases[] = {
      {"export, wrong password", "127.0.0.11", false, false, kExportUrl, "pass=guess", 403,
       "Wrong password:"},
      {"import, wrong password", "127.0.0.12", false, false, kImportUrl, "pass=guess" + file, 403,
       "Wrong password:"},
      {"export, no password", "127.0.0.13", false, true, kExportUrl, "", 403,
       "No password was sent"},
      {"import reloaded", "127.0.0.14", false, true, kImportUrl, "", 403, "No password was sent"},
      {"export, locked out", "127.0.0.15", true, false, kExportUrl, right, 429,
       "Too many wrong passwords from this address: sign-in is locked for "},
      {"import, locked out", "127.0.0.16", true, false, kImportUrl, right + file, 429,
       "Too many wrong passwords from this address: sign-in is locked for "},
      {"import without a file", "127.0.0.17", false, false, kImportUrl, right, 400,
       "No counters file was sent"},
      {"export", "127.0.0.18", false, false, kExportUrl, right, 200,
       "name,value,description,created\r\nsample,7,"},
      {"import", "127.0.0.19", false, false, kImportUrl, right + file, 200, "<HTML>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lockedOut) LockOut(c.source);
    auto reply = c.get ? Get(host_->port(), c.target, c.source)
                       : Post(host_->port(), c.target, c.body, c.source);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body.rfind(c.text, 0), 0u) << reply->body;
    if (c.status == 200) continue;
    EXPECT_EQ(reply->Field("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply->Field("Cache-Control"), "no-store");
    // One line, and nothing of a page.
    EXPECT_EQ(reply->body.find('\n'), reply->body.size() - 1) << reply->body;
    EXPECT_EQ(reply->body.find('<'), std::string::npos) << reply->body;
    if (c.status != 429) {
      EXPECT_EQ(reply->Field("Retry-After"), "");
      continue;
    }
    // The first lockout lasts a minute; the line says the same number as the field.
    const std::string wait = reply->Field("Retry-After");
    ASSERT_FALSE(wait.empty());
    EXPECT_GE(std::stoi(wait), 50);
    EXPECT_LE(std::stoi(wait), 60);
    EXPECT_NE(reply->body.find("locked for " + wait + " more seconds."), std::string::npos)
        << reply->body;
  }
  // The refused import changed nothing, the accepted one added its counter.
  auto exported = Post(host_->port(), kExportUrl, right, "127.0.0.18");
  ASSERT_TRUE(exported);
  EXPECT_NE(exported->body.find("\r\nfresh,41,From a file,"), std::string::npos) << exported->body;
  EXPECT_NE(exported->body.find("\r\nsample,7,"), std::string::npos) << exported->body;
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
}

// Reloading the import's address sends no password: it is told so each time, and is no guess,
// so it never locks the client out; a wrong password is one.
TEST_F(ExchangeAnswerTest, ReloadsWithoutAPasswordAreNoGuesses) {
  const std::string right = "pass=" + FormEncoded(kPass);
  for (int i = 0; i < 8; ++i) {
    auto reload = Get(host_->port(), kImportUrl, "127.0.0.31");
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload->status, 403) << i;
  }
  auto exported = Post(host_->port(), kExportUrl, right, "127.0.0.31");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->status, 200);
  LockOut("127.0.0.32");
  auto refused = Post(host_->port(), kExportUrl, right, "127.0.0.32");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
}

// What a backup script does: `curl -f -o backup.csv` fails on a refusal and keeps no page as the
// backup, and succeeds with the right password.
TEST_F(ExchangeAnswerTest, CurlFailSavesNoRefusalAsABackup) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  const std::string url = "http://127.0.0.1:" + std::to_string(host_->port()) + kExportUrl;
  const std::string backup = host_->dir() + "/backup.csv";
  struct Case {
    const char* what;
    const char* pass;
    bool lockedOut;
    int exit;  // curl's: 22 is "the server answered 400 or more"
  } const cases[] = {{"wrong password", "guess", false, 22},
                     {"locked out", kPass, true, 22},
                     {"right password", kPass, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The right password comes last, from another client than the lockout's.
    const char* source = c.lockedOut ? "127.0.0.21" : "127.0.0.22";
    if (c.lockedOut) LockOut(source);
    std::filesystem::remove(backup);
    const std::string command = "curl -sf --interface " + std::string(source) +
                                " --data-urlencode 'pass=" + c.pass + "' -o " + backup + " " + url;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit);
    EXPECT_EQ(std::filesystem::exists(backup), c.exit == 0);
    if (c.exit == 0) {
      EXPECT_EQ(ReadFile(backup).rfind("name,value,description,created\r\n", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace vormel::testing
