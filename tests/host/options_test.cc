// Command-line parsing: defaults, each option, and the refusals.
#include "host/options.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vormel {
namespace {

using vormel::testing::ReadFile;

// The vector holds only the arguments, without a program name, as the empty list in Defaults
// shows.
bool Parse(std::vector<const char*> args, Options& options, std::string& error) {
  return ParseOptions(args, options, error);
}

TEST(OptionsTest, Defaults) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error)) << error;
  EXPECT_EQ(options.listen_host, "127.0.0.1");
  EXPECT_EQ(options.listen_port, 8080);
  EXPECT_EQ(options.home, "./data");
  EXPECT_EQ(options.mount, "/cgi-bin");
  // Only a lower bound is asserted for threads; the other defaults are pinned exactly.
  EXPECT_GE(options.threads, 1u);
  EXPECT_EQ(options.access_log, "");
  EXPECT_EQ(options.module, "");
  EXPECT_FALSE(options.metrics);
  EXPECT_EQ(options.max_connections, 4096u);
  EXPECT_EQ(options.max_connections_per_client, 64u);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.version);
}

// The service's unit gives --listen and --home first and the admin's settings after them.
TEST(OptionsTest, TheLastOfTwoWins) {
  Options options;
  std::string error;
  // Both spellings, "--home /a" and "--home=/b", are accepted. A later option overwrites an
  // earlier one, and the brackets around an IPv6 host are stripped.
  ASSERT_TRUE(
      Parse({"--listen", "127.0.0.1:8080", "--home", "/a", "--listen", "[::]:9000", "--home=/b"},
            options, error))
      << error;
  EXPECT_EQ(options.listen_host, "::");
  EXPECT_EQ(options.listen_port, 9000);
  EXPECT_EQ(options.home, "/b");
}

TEST(OptionsTest, EveryOption) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"--listen",
                     "0.0.0.0:0",
                     "--home=/tmp/h",
                     "--mount",
                     "/x/y/",
                     "--threads",
                     "3",
                     "--access-log",
                     "-",
                     "--module",
                     "/m.so",
                     "--read-timeout",
                     "2",
                     "--idle-timeout=4",
                     "--max-connections",
                     "10",
                     "--max-connections-per-client=5",
                     "--metrics",
                     "--version",
                     "--help"},
                    options, error))
      << error;
  EXPECT_EQ(options.listen_host, "0.0.0.0");
  EXPECT_EQ(options.listen_port, 0);
  EXPECT_EQ(options.home, "/tmp/h");
  // A trailing slash is dropped from the mount, so "/x/y/" is kept as "/x/y".
  EXPECT_EQ(options.mount, "/x/y");
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.access_log, "-");
  EXPECT_EQ(options.module, "/m.so");
  EXPECT_EQ(options.read_timeout_seconds, 2u);
  EXPECT_EQ(options.idle_timeout_seconds, 4u);
  EXPECT_EQ(options.max_connections, 10u);
  EXPECT_TRUE(options.metrics);
  EXPECT_TRUE(options.version);
  EXPECT_EQ(options.max_connections_per_client, 5u);
  EXPECT_TRUE(options.help);
}

TEST(OptionsTest, ListenForms) {
  struct Case {
    const char* listen;
    const char* host;
    int port;
  } cases[] = {{"[::1]:9000", "::1", 9000},
               {"localhost:1", "localhost", 1},
               {"1.2.3.4:65535", "1.2.3.4", 65535}};
  for (const auto& c : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--listen", c.listen}, options, error)) << c.listen << ": " << error;
    EXPECT_EQ(options.listen_host, c.host);
    EXPECT_EQ(options.listen_port, c.port);
  }
  Options root;
  std::string error;
  ASSERT_TRUE(Parse({"--mount", "/"}, root, error));
  // A mount of "/" is kept as the empty string, which RouteFor treats as the root mount.
  EXPECT_EQ(root.mount, "");
}

TEST(OptionsTest, Refusals) {
  // Each case breaks one rule: a listen address without host or port, a port past 65535, a port
  // that is not a number, or an unclosed bracket. The others are zero or trailing junk in threads,
  // a relative mount or one with '?', an empty home, or a zero timeout. Then come an unknown
  // option, a stray argument, a zero per-client bound and an option missing its value.
  const std::vector<std::vector<const char*>> cases = {
      {"--listen", "8080"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "h:x"},
      {"--listen", "[::1:80"},
      {"--threads", "0"},
      {"--threads", "2x"},
      {"--mount", "cgi-bin"},
      {"--mount", "/a?b"},
      {"--home", ""},
      {"--read-timeout", "0"},
      {"--bogus", "1"},
      {"stray"},
      {"--max-connections-per-client", "0"},
      {"--listen"},
  };
  for (const auto& args : cases) {
    Options options;
    std::string error;
    // The size check guards the one-element cases {"stray"} and {"--listen"}.
    EXPECT_FALSE(Parse(args, options, error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    // Every refusal must also explain itself through `error`.
    EXPECT_FALSE(error.empty());
  }
}

TEST(OptionsTest, UsageNamesEveryOption) {
  for (const char* name : {"--listen", "--home", "--mount", "--threads", "--access-log", "--module",
                           "--read-timeout", "--idle-timeout", "--max-connections",
                           "--max-connections-per-client", "--metrics", "--version", "--help"}) {
    EXPECT_NE(UsageText().find(name), std::string_view::npos) << name;
  }
}

// Every option the usage text lists ("  --name" at a line's start) has its entry in the man
// page, where roff writes it as \-\-name.
TEST(OptionsTest, ManPageNamesEveryOptionOfTheUsage) {
  const std::string page = ReadFile(VORMEL_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << VORMEL_MAN_PAGE;
  std::string_view usage = UsageText();
  int options = 0;
  for (std::size_t at = usage.find("\n  --"); at != std::string_view::npos;
       at = usage.find("\n  --", at + 1)) {
    // Skipping the newline and two blanks (3 characters) lands on the leading "--"; each later
    // search starts one past the previous hit.
    std::string_view name = usage.substr(at + 3);
    name = name.substr(0, name.find_first_of(" \n"));
    std::string roff = "\\-\\-";
    // Each '-' after the leading pair becomes "\-", so "--max-connections-per-client" is looked up
    // as "\-\-max\-connections\-per\-client".
    for (char c : name.substr(2)) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << name;
    ++options;
  }
  // A lower bound on the count keeps the test from passing when the scan finds no option lines at
  // all.
  EXPECT_GE(options, 12);
}

}  // namespace
}  // namespace vormel
