// The access log never holds the service password, and its lines are Common Log Format.
#include "host/access_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace vormel {
namespace {

// Named passwords are found in any letter case and at any position, while positional arguments of
// List and Command are all redacted, since any one of them could be the password; a name that only
// starts with "pass", such as passage, stays.
TEST(RedactTargetTest, PasswordsNeverSurvive) {
  struct Case {
    const char* target;
    const char* logged;
  } cases[] = {
      {"/cgi-bin/Vormel.dll?list?pass=secret", "/cgi-bin/Vormel.dll?list?pass=[redacted]"},
      {"/cgi-bin/Vormel.dll?List?PASS=secret&x=1", "/cgi-bin/Vormel.dll?List?PASS=[redacted]&x=1"},
      {"/v?command?type=add&name=a&desc=b&pass=s3",
       "/v?command?type=add&name=a&desc=b&pass=[redacted]"},
      {"/v?command?pass=a&pass=b", "/v?command?pass=[redacted]&pass=[redacted]"},
      {"/v?list?pass=", "/v?list?pass=[redacted]"},
      // Given by position, the password has no name to find it by.
      {"/v?List?secret", "/v?List?[redacted]"},
      {"/v?Command?add&a&&b&secret", "/v?Command?[redacted]&[redacted]&&[redacted]&[redacted]"},
      {"/v?MfcISAPICommand=List&secret", "/v?MfcISAPICommand=List&[redacted]"},
      // Other commands and names stay readable.
      {"/v?counter?p=df=sample,dd=a", "/v?counter?p=df=sample,dd=a"},
      {"/v?counter?12", "/v?counter?12"},
      {"/v?counter?passage=1", "/v?counter?passage=1"},
      {"/cgi-bin/Vormel.dll", "/cgi-bin/Vormel.dll"},
      {"/v?", "/v?"},
  };
  for (const auto& c : cases) {
    // The target is streamed after a failure, so the failing case is named.
    EXPECT_EQ(RedactTarget(c.target), c.logged) << c.target;
  }
}

TEST(AccessLineTest, CommonLogFormat) {
  AccessRecord record{"127.0.0.1", "GET", "/cgi-bin/Vormel.dll?list?pass=hunter2",
                      "HTTP/1.1",  200,   1234};
  // 1700000000 falls in mid-November 2023, so the regex fixes only the year and accepts any zone
  // offset, because no offset can move that instant into another year.
  std::string line = FormatAccessLine(record, 1700000000);
  std::regex clf(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/2023:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                 R"("GET /cgi-bin/Vormel\.dll\?list\?pass=\[redacted\] HTTP/1\.1" 200 1234)");
  EXPECT_TRUE(std::regex_match(line, clf)) << line;
  // The redaction must also apply inside the formatted line, not only through RedactTarget.
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST(AccessLineTest, EmptyBodyAndHostileBytes) {
  AccessRecord record{"::1", "G\"ET", "/a\nb", "HTTP/1.0", 404, 0};
  std::string line = FormatAccessLine(record, 0);
  // The quote in the method becomes \x22 and the newline in the target becomes \x0a, so neither
  // can break the quoted field or start a forged line; a size of 0 is logged as "-".
  EXPECT_NE(line.find("\"G\\x22ET /a\\x0ab HTTP/1.0\" 404 -"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A terminal that reads the log as Latin-1 obeys the C1 controls as it does the C0 ones.
TEST(AccessLineTest, EveryControlByteIsEscaped) {
  std::string target;
  // Every byte except NUL, so C0, DEL, C1 and high Latin-1 bytes all appear in one target.
  for (int byte = 1; byte < 256; ++byte) target += static_cast<char>(byte);
  AccessRecord record{"127.0.0.1", "GET", target, "HTTP/1.1", 400, 0};
  const std::string line = FormatAccessLine(record, 0);
  for (unsigned char c : line) {
    EXPECT_FALSE(c < 0x20 || (c >= 0x7f && c <= 0x9f)) << static_cast<int>(c);
  }
  // 0x1f is the last escaped C0 byte; space and '!' pass through unchanged.
  EXPECT_NE(line.find("\\x1f !"), std::string::npos) << line;
  EXPECT_NE(line.find("~\\x7f\\x80\\x81"), std::string::npos) << line;
  // 0x9f is the last escaped C1 byte; 0xa0 and above are written as raw bytes.
  EXPECT_NE(line.find("\\x9e\\x9f\xa0\xa1"), std::string::npos) << line;
  EXPECT_NE(line.find("\xfe\xff HTTP/1.1"), std::string::npos) << line;
}

TEST(AccessLogTest, ReopenWritesToTheNewFileAtTheSamePath) {
  char pattern[] = "/tmp/vormel-reopen-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/access.log";
  std::string error;
  std::unique_ptr<AccessLog> log = AccessLog::Open(path, error);
  ASSERT_TRUE(log) << error;
  log->Write({"127.0.0.1", "GET", "/first", "HTTP/1.1", 200, 1});
  // Renaming the file imitates log rotation: the open handle still points at the renamed file.
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  log->Write({"127.0.0.1", "GET", "/second", "HTTP/1.1", 200, 1});  // still the moved file
  // Reopen opens the path again, so later writes go to a new file there.
  ASSERT_TRUE(log->Reopen(error)) << error;
  log->Write({"127.0.0.1", "GET", "/third", "HTTP/1.1", 200, 1});
  auto read = [](const std::string& name) {
    std::ifstream file(name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string old = read(path + ".1"), fresh = read(path);
  EXPECT_NE(old.find("/first"), std::string::npos);
  EXPECT_NE(old.find("/second"), std::string::npos);
  EXPECT_EQ(old.find("/third"), std::string::npos);
  EXPECT_EQ(fresh.find("/second"), std::string::npos);
  EXPECT_NE(fresh.find("/third"), std::string::npos);

  // A path that can no longer be opened keeps the old file.
  std::filesystem::remove_all(pattern);
  // Reopen fails once its directory is gone, and the error names the path.
  EXPECT_FALSE(log->Reopen(error));
  EXPECT_NE(error.find("access.log"), std::string::npos);
}

}  // namespace
}  // namespace vormel
