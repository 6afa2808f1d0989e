// The protections against one client locking others out, smuggled requests, cross-site posts
// and counting HEAD requests, each shown on a running vormel-host with the real module: the
// attack is made as a hostile client would make it, and the counters and the settings file
// show that it did no harm.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tests/reliability/counter_host_test.h"

namespace vormel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The reproduction: one client opens this many connections and sends nothing.
constexpr int kAttackConnections = 4100;

int AttackConnectionsThatFit() { return RaiseOpenFileLimit(kAttackConnections); }

class HardeningTest : public CounterHostTest {
 protected:
  void Start(const std::vector<std::string>& extra) { StartHost("", extra); }
};

// Opens `count` connections from 127.0.0.1 that send nothing, while a normal client from
// 127.0.0.2 asks for an image every 20 ms; then holds them for `hold`. Every normal request is
// answered. Each is answered in well under a second on a machine to itself (the figure is
// printed); the bound asserted leaves room for a handshake that a loaded test machine drops
// and retries after a second, while a client that is locked out is refused at once and counts
// as a failure. The connections are opened in bursts of 100, about as fast
// as the reproduction's script opens them: a tighter loop would measure how fast a shared test
// machine completes handshakes, not what the host does with idle connections. With `perSource`,
// that many come from each of the addresses 127.0.3.1, 127.0.3.2...; each sends `first`.
void IdleAttackWhileServing(int port, int count, std::chrono::milliseconds hold,
                            NormalClient& normal, int perSource = 0,
                            const std::string& first = "") {
  std::vector<std::unique_ptr<Client>> idle;
  idle.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string source = perSource > 0 ? "127.0.3." + std::to_string(i / perSource + 1) : "";
    idle.push_back(std::make_unique<Client>(port, 5s, source));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    if (!first.empty()) idle.back()->Send(first);  // refused ones may be closed already
    if (i % 100 == 99) std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(hold);
  EXPECT_TRUE(normal.AnsweredAgain());
  normal.Stop();
  EXPECT_EQ(normal.failed(), 0);
  EXPECT_GT(normal.answered(), 0);
  EXPECT_LT(normal.slowestMs(), 3000);
  std::printf("%d idle connections: normal client %d answers, slowest %lld ms\n", count,
              normal.answered(), normal.slowestMs());
}

TEST_F(HardeningTest, IdleConnectionsCannotLockOthersOutWithTheDefaultLimits) {
  const int count = AttackConnectionsThatFit();
  ASSERT_GE(count, 1000) << "the limit on open files is too low for this test";
  Start({"--read-timeout", "2"});
  NormalClient normal(host_->port(), "127.0.0.2");
  // One address gets 64 connections; the rest are closed at once.
  IdleAttackWhileServing(host_->port(), count, 2500ms, normal);
  EXPECT_EQ(StopAndCount(), normal.answered());
}

// Neither the per-client bound nor a timeout helps here: the attack fills the whole host, and
// each newcomer, the normal client among them, takes the place of the longest-idle connection.
TEST_F(HardeningTest, AtTheTotalBoundIdleConnectionsMakeRoom) {
  const int count = AttackConnectionsThatFit();
  ASSERT_GE(count, 1000) << "the limit on open files is too low for this test";
  Start({"--max-connections", "300", "--max-connections-per-client", "100000", "--read-timeout",
         "60", "--idle-timeout", "60"});
  NormalClient normal(host_->port(), "127.0.0.2");
  // Keep-alive connections that have made a request are evicted the same way.
  std::vector<std::unique_ptr<Client>> keepAlive;
  for (int i = 0; i < 300; ++i) {
    keepAlive.push_back(std::make_unique<Client>(host_->port()));
    ASSERT_TRUE(SendGet(*keepAlive.back(), "/").has_value()) << i;
  }
  IdleAttackWhileServing(host_->port(), count, 1500ms, normal);
  EXPECT_TRUE(keepAlive.front()->ClosedByPeer());  // idle longest, evicted first
  EXPECT_EQ(StopAndCount(), normal.answered());
}

// Partial headers from 65 addresses, 64 connections each, fill every place of the host at the
// shipped limits; a newcomer takes the place of the connection longest on its unfinished header.
TEST_F(HardeningTest, PartialHeadersFromManyAddressesMakeRoomAtTheTotalBound) {
  constexpr int kPerSource = 64;
  constexpr int kConnections = 65 * kPerSource;
  ASSERT_EQ(RaiseOpenFileLimit(kConnections), kConnections)
      << "the limit on open files is too low for this test";
  Start({});
  NormalClient normal(host_->port(), "127.0.0.2");
  IdleAttackWhileServing(host_->port(), kConnections, 2000ms, normal, kPerSource,
                         "GET " + ImageTarget("n") + " HTTP/1.1\r\nHost: x\r\nX-Pad: ");
  EXPECT_EQ(StopAndCount(), normal.answered());
}

TEST_F(HardeningTest, SmuggledRequestsNeverAdvanceACounter) {
  Start({});
  const std::string image = "GET " + ImageTarget("n") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const char* coding : {"xchunked", "identity", "chunked, identity", "gzip, chunked",
                             "chunked\r\nContent-Length: 0", "chunked\r\nTransfer-Encoding: x"}) {
    SCOPED_TRACE(coding);
    Client client(host_->port());
    // The reproduction: the would-be body is a whole image request.
    ASSERT_TRUE(client.Send(std::string("POST /cgi-bin/Vormel.dll?list HTTP/1.1\r\nHost: x\r\n") +
                            "Transfer-Encoding: " + coding + "\r\n\r\n" + image));
    std::optional<Response> response = client.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->status == 400 || response->status == 501) << response->status;
    EXPECT_EQ(response->Field("Connection"), "close");
    EXPECT_TRUE(client.ClosedByPeer());
  }
  EXPECT_EQ(StopAndCount(), 0);
}

TEST_F(HardeningTest, HeadOnAnImageIsRefusedAndCountsNothing) {
  Start({});
  for (int i = 0; i < 3; ++i) {
    Client client(host_->port());
    ASSERT_TRUE(client.Send("HEAD " + ImageTarget("n") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<Response> response = client.Read(true);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 405);
    EXPECT_EQ(response->Field("Allow"), "GET, POST");
  }
  std::optional<Response> image = Get(host_->port(), ImageTarget("n"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->Field("Content-Type"), "image/gif");
  EXPECT_EQ(StopAndCount(), 1);  // the GET alone
}

// A page on another site cannot post to the manager from a visitor's browser, and the pages
// that carry the password are neither cached, framed nor named in a Referer.
TEST_F(HardeningTest, CrossSitePostsChangeNothingAndPagesKeepTheirSecret) {
  Start({});
  const std::string before = ReadFile(home_.settings());
  auto post = [&](const std::string& target, const std::string& origin, const std::string& body) {
    Client client(host_->port());
    std::string fields = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
    if (!origin.empty()) fields += "Origin: " + origin + "\r\n";
    client.Send("POST " + target + " HTTP/1.1\r\n" + fields +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    return client.Read();
  };
  const std::string add = "type=add&name=evil&desc=x&pass=pw";
  const std::pair<std::string, std::string> kCrossSite[] = {
      {"/cgi-bin/Vormel.dll?command", add}, {"/cgi-bin/Vormel.dll?list", "pass=pw"}};
  for (const auto& [target, body] : kCrossSite) {
    std::optional<Response> refused = post(target, "http://evil.example", body);
    ASSERT_TRUE(refused.has_value()) << target;
    EXPECT_EQ(refused->status, 403) << target;
    EXPECT_EQ(refused->body.find("Service Manager"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(home_.settings()), before);
  EXPECT_EQ(ListedValues(host_->port()).count("evil"), 0u);

  // The own origin, and no Origin at all, are served; every manager page has the headers.
  const std::string own = "http://127.0.0.1:" + std::to_string(host_->port());
  struct Page {
    const char* label;
    std::optional<Response> response;
    const char* contains;
  } pages[] = {
      {"add, own origin", post("/cgi-bin/Vormel.dll?command", own, add), "Counter Added!"},
      {"list, no Origin", post("/cgi-bin/Vormel.dll?list", "", "pass=pw"), "Service Manager"},
      {"list over GET", Get(host_->port(), "/cgi-bin/Vormel.dll?list?pass=pw"), "Service Manager"},
      {"wrong password", post("/cgi-bin/Vormel.dll?list", own, "pass=no"),
       "Vormel Authorization Failed"},
      {"error page", Get(host_->port(), "/cgi-bin/Vormel.dll?list"), "BAD REQUEST"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.label);
    ASSERT_TRUE(page.response.has_value());
    EXPECT_NE(page.response->body.find(page.contains), std::string::npos);
    EXPECT_EQ(page.response->Field("Content-Type"), "text/html");
    EXPECT_EQ(page.response->Field("Cache-Control"), "no-store");
    EXPECT_EQ(page.response->Field("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page.response->Field("X-Frame-Options"), "DENY");
    EXPECT_EQ(page.response->Field("X-Content-Type-Options"), "nosniff");
  }
  std::optional<Response> image = Get(host_->port(), ImageTarget("n"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->Field("Content-Type"), "image/gif");
  EXPECT_EQ(image->Field("X-Frame-Options"), "");
  EXPECT_EQ(ListedValues(host_->port()).count("evil"), 1u);
  EXPECT_EQ(StopAndCount(), 1);
}

// The reproduction of password guessing, from one address: after five wrong passwords even the
// right one is refused there, while another address signs in; the lockout is logged once.
TEST_F(HardeningTest, PasswordGuessingIsThrottledPerAddress) {
  Start({});
  auto list = [&](const std::string& source, const std::string& pass) {
    Client client(host_->port(), 5s, source);
    const std::string body = "pass=" + pass;
    client.Send("POST /cgi-bin/Vormel.dll?list HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    std::optional<Response> response = client.Read();
    return response ? response->body : std::string();
  };
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(list("127.0.0.3", "guess" + std::to_string(i)).find("Vormel Authorization Failed"),
              std::string::npos);
  }
  EXPECT_NE(list("127.0.0.3", "pw").find("Vormel Authorization Failed"), std::string::npos);
  EXPECT_NE(list("127.0.0.2", "pw").find("Service Manager"), std::string::npos);
  const std::string err = host_->Stderr();
  std::size_t lines = 0;
  for (std::size_t at = err.find("sign-in locked"); at != std::string::npos;
       at = err.find("sign-in locked", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_NE(err.find("from 127.0.0.3"), std::string::npos) << err;
  EXPECT_EQ(StopAndCount(), 0);
}

// The settings directory replaced by a file: a delete is refused as add and reset are, and once
// the directory is back the counter and its hits are all there.
TEST_F(HardeningTest, ADeleteThatCannotBeWrittenChangesNothing) {
  Start({});
  ASSERT_TRUE(Get(host_->port(), ImageTarget("n")).has_value());
  const std::string moved = home_.path() + ".moved";
  ASSERT_EQ(std::rename(home_.path().c_str(), moved.c_str()), 0);
  { std::ofstream(home_.path()) << "not a directory"; }
  for (const auto& [type, name] : {std::pair{"del", "n"}, {"add", "m"}, {"reset", "n"}}) {
    EXPECT_EQ(ManagerCommand(host_->port(), type, name, "5"),
              "Error  Could not write settings file")
        << type;
  }
  ASSERT_EQ(std::remove(home_.path().c_str()), 0);
  ASSERT_EQ(std::rename(moved.c_str(), home_.path().c_str()), 0);
  const std::map<std::string, long long> listed = ListedValues(host_->port());
  EXPECT_EQ(listed.count("n"), 1u);
  EXPECT_EQ(listed.count("m"), 0u);
  ASSERT_TRUE(Get(host_->port(), ImageTarget("n")).has_value());
  EXPECT_EQ(StopAndCount(), 2);  // both hits, the one before the failed delete too
}

}  // namespace
}  // namespace vormel::testing
