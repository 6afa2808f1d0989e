// Attacks on a running vormel-host with the real module at the shipped limits: behind a listed
// proxy (the client is named by X-Forwarded-For), from many loopback addresses at once, and
// against the password and the figures. Each is made as a hostile client would make it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/counter_host_test.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;

// The figures on the host's own /metrics: the value of one series, or -1 without it.
long long Figure(int port, const std::string& series) {
  std::optional<Response> response = Get(port, "/metrics");
  if (!response || response->status != 200) return -1;
  const std::string key = "\n" + series + " ";
  const std::size_t at = response->body.find(key);
  return at == std::string::npos ? -1 : std::atoll(response->body.c_str() + at + key.size());
}

class ProxyAndLimitsTest : public CounterHostTest {
 protected:
  void Start(const std::string& global, const std::vector<std::string>& extra = {}) {
    StartHost(global, extra);
  }

  // Five wrong passwords: enough for a lockout.
  void Guess(const std::string& source, const std::string& forwardedFor = "") {
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(SignsIn(host_->port(), "guess" + std::to_string(i), source, forwardedFor));
    }
  }
};

// Behind nginx every sign-in comes from 127.0.0.1: a stranger's five wrong passwords must lock
// out that stranger, named by the proxy's X-Forwarded-For, and nobody else. A client that is not
// a listed proxy cannot choose who it is by sending the field itself.
TEST_F(ProxyAndLimitsTest, AStrangerBehindTheProxyLocksOutOnlyThemselves) {
  Start("proxies=127.0.0.1\r\n");
  Guess("127.0.0.1", "198.51.100.7");
  Guess("127.0.0.2", "198.51.100.9");  // not a proxy: keyed on 127.0.0.2
  struct Case {
    const char* source;
    const char* forwardedFor;
    bool signsIn;
  } cases[] = {
      {"127.0.0.1", "198.51.100.7", false},
      {"127.0.0.1", "203.0.113.5, 198.51.100.7", false},  // the client's own entry is ignored
      {"127.0.0.1", "198.51.100.8", true},
      {"127.0.0.1", "198.51.100.7, 198.51.100.8", true},
      {"127.0.0.1", "198.51.100.9", true},
      {"127.0.0.2", "198.51.100.8", false},
      {"127.0.0.3", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignsIn(host_->port(), "pw", c.source, c.forwardedFor), c.signsIn)
        << c.source << " for " << c.forwardedFor;
  }
  EXPECT_EQ(StopAndCount(), 0);
}

TEST_F(ProxyAndLimitsTest, TheLockoutMetricCountsEachLockout) {
  Start("metrics=1\r\n", {"--metrics"});
  EXPECT_EQ(Figure(host_->port(), "vormel_sign_in_lockouts_total"), 0);
  Guess("127.0.0.3");
  Guess("127.0.0.4");
  EXPECT_EQ(Figure(host_->port(), "vormel_sign_in_lockouts_total"), 2);
  EXPECT_EQ(Figure(host_->port(), "vormel_sign_in_failures_total"), 10);
  EXPECT_EQ(StopAndCount(), 0);
}

// 256 other addresses with one wrong password each must neither unlock a locked address nor
// each get their guesses compared: past the limit on wrong passwords a minute from all
// addresses, even the right password waits.
TEST_F(ProxyAndLimitsTest, ManyAddressesNeitherUnlockALockedOneNorGuessFreely) {
  Start("");
  Guess("127.0.0.3");
  for (int i = 0; i < 256; ++i) {
    const std::string source =
        "127.0." + std::to_string(10 + i / 200) + "." + std::to_string(i % 200 + 1);
    EXPECT_FALSE(SignsIn(host_->port(), "guess", source)) << source;
  }
  EXPECT_FALSE(SignsIn(host_->port(), "pw", "127.0.0.3"));  // still locked
  EXPECT_FALSE(SignsIn(host_->port(), "pw", "127.0.2.1"));  // the limit of all addresses
  const std::string err = host_->Stderr();
  EXPECT_NE(err.find("sign-in paused"), std::string::npos) << err;
  EXPECT_EQ(StopAndCount(), 0);
}

// The module keeps 79 characters of the password: a longer one would be cut, and its first 79
// characters would sign in.
TEST_F(ProxyAndLimitsTest, APasswordLongerThanTheModuleComparesIsRefusedAtStart) {
  const std::string longest(79, 'p');
  home_.Write("[global]\r\npass=" + longest + "q\r\ncommit=1\r\n");
  HostProcess refused({"--home", home_.path()});
  EXPECT_FALSE(refused.started());
  EXPECT_NE(refused.Stderr().find("the service password has 80 characters; at most 79"),
            std::string::npos)
      << refused.Stderr();
  home_.Write("[global]\r\npass=" + longest + "\r\ncommit=1\r\n");
  host_ = std::make_unique<HostProcess>(std::vector<std::string>{"--home", home_.path()});
  ASSERT_TRUE(host_->started()) << host_->Stderr();
  EXPECT_TRUE(SignsIn(host_->port(), longest));
  EXPECT_FALSE(SignsIn(host_->port(), longest.substr(0, 78)));
  EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Stderr();
}

// The figures are the host's /metrics only: no spelling of the module's URL that selects a
// command reaches them, whatever a proxy in front lets through.
TEST_F(ProxyAndLimitsTest, TheFiguresAreServedOnlyAtTheHostsMetricsPath) {
  Start("metrics=1\r\n", {"--metrics"});
  for (const char* query :
       {"metrics", "METRICS", "Metrics?", "metrics&x=1", "MfcISAPICommand=metrics",
        "mfcisapicommand=Metrics&a=b", "MfcISAPICommand=metrics?"}) {
    std::optional<Response> response =
        Get(host_->port(), std::string("/cgi-bin/Vormel.dll?") + query);
    ASSERT_TRUE(response.has_value()) << query;
    EXPECT_EQ(response->body.find("vormel_"), std::string::npos) << query << response->body;
    EXPECT_NE(response->status, 200) << query;
    // POST selects commands the same way.
    response = Post(host_->port(), std::string("/cgi-bin/Vormel.dll?") + query, "");
    ASSERT_TRUE(response.has_value()) << query;
    EXPECT_EQ(response->body.find("vormel_"), std::string::npos) << query << response->body;
  }
  EXPECT_EQ(Figure(host_->port(), "vormel_sign_in_lockouts_total"), 0);  // the module's
  // The host's; the connection of a request just answered may not be closed yet.
  EXPECT_GE(Figure(host_->port(), "vormel_open_connections"), 1);
  EXPECT_EQ(StopAndCount(), 0);
}

// An IPv6 subscriber holds a whole /64: the visitor window takes it as one visitor, as the
// throttle and the connection bound take it as one client.
TEST_F(ProxyAndLimitsTest, AnIpv6Slash64IsOneVisitor) {
  Start("window=600\r\nproxies=127.0.0.1\r\n");
  const std::string image =
      "GET " + ImageTarget("n") + " HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/5.0\r\n";
  for (const char* client : {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", "2001:db8:1:3::1"}) {
    Client connection(host_->port(), 5s, "127.0.0.1");
    ASSERT_TRUE(connection.Send(image + "X-Forwarded-For: " + client + "\r\n\r\n"));
    std::optional<Response> response = connection.Read();
    ASSERT_TRUE(response.has_value()) << client;
    EXPECT_EQ(response->status, 200) << client;
  }
  Guess("127.0.0.1", "2001:db8:5:6::1");
  EXPECT_FALSE(SignsIn(host_->port(), "pw", "127.0.0.1", "2001:db8:5:6::2"));
  EXPECT_EQ(StopAndCount(), 2);  // the first /64 once, the other once
}

// An invalid store= may hold a password: /healthz, open to load balancers, tells that the
// setting is wrong without repeating it.
TEST_F(ProxyAndLimitsTest, HealthNeverShowsTheStoreSetting) {
  Start("store=redis://:hunter2secret@127.0.0.1:notaport\r\n");
  std::optional<Response> health = Get(host_->port(), "/healthz");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body.rfind("unhealthy:", 0), 0u) << health->body;
  EXPECT_EQ(health->body.find("hunter2secret"), std::string::npos) << health->body;
  EXPECT_EQ(StopAndCount(), 0);
}

}  // namespace
}  // namespace vormel::testing
