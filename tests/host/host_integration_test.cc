// vormel-host as a running program: started on a free port with a temporary home, driven by a
// raw-socket client (and by curl where it is installed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include "host_process.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;

std::string Request(const std::string& method, const std::string& target,
                    const std::string& extra = "", const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  // A POST always announces its length, even when it is zero, so the host knows where its body
  // ends; a GET without a body carries no Content-Length at all.
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// A host on the fake module, with short timeouts so the timeout cases stay quick.
class HostTest : public ::testing::Test {
 protected:
  // Every test begins with a host on the fake module; a test that needs other options calls Start
  // again.
  void SetUp() override { Start({}); }

  // The extra options follow the defaults on the command line; `env` and `settings` are handed to
  // HostProcess as they are.
  void Start(std::vector<std::string> extra, std::vector<std::string> env = {},
             const std::string& settings = {}) {
    std::vector<std::string> args = {
        "--module", FAKE_MODULE_PATH, "--threads", "4", "--read-timeout",
        "1",        "--idle-timeout", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    // emplace destroys any host the optional already holds before it constructs the new one, so a
    // second Start replaces the host that SetUp began.
    host_.emplace(args, env, settings);
    ASSERT_TRUE(host_->started()) << host_->Stderr();
    // Each host has a port of its own, so the port must be read again after every Start.
    port_ = host_->port();
  }

  std::optional<HostProcess> host_;
  int port_ = 0;
};

TEST_F(HostTest, SignInPageAndNotFound) {
  // The root and the bare module directory both serve the host's sign-in page, whose form posts
  // the password field to the module's console command.
  for (const char* target : {"/", "/cgi-bin/"}) {
    auto page = Get(port_, target);
    ASSERT_TRUE(page) << target;
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->Field("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page->body.find("<form method=\"post\" action=\"/cgi-bin/Vormel.dll?console\">"),
              std::string::npos);
    EXPECT_NE(page->body.find("type=\"password\" id=\"pass\" name=\"pass\""), std::string::npos);
  }
  // A path that is neither of those, another module name, or anything after the module name is
  // answered with 404.
  for (const char* target : {"/index.html", "/cgi-bin/Other.dll", "/cgi-bin/Vormel.dll/x"}) {
    auto missing = Get(port_, target);
    ASSERT_TRUE(missing) << target;
    EXPECT_EQ(missing->status, 404) << target;
  }
}

TEST_F(HostTest, ModuleFileNameIgnoresCase) {
  // The spellings differ only in case, and each must reach the fake module's raw command.
  for (const char* name : {"Vormel.dll", "vormel.DLL", "VORMEL.dll"}) {
    auto reply = Get(port_, std::string("/cgi-bin/") + name + "?raw");
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "GIF89a raw bytes");
  }
}

TEST_F(HostTest, ModuleStatusFieldsAndBodyReachTheClient) {
  // The fake module builds its answer from the query: the status line from status=, with each '+'
  // read as a space, and a field X-One whose value keeps its '+'. The length 11 is that of "status
  // body".
  auto reply = Get(port_, "/cgi-bin/Vormel.dll?status=404+Not+Found&X-One:+1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head.substr(0, reply->head.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(reply->Field("X-One"), "+1");
  EXPECT_EQ(reply->Field("Content-Length"), "11");
  // The Server field carries the version text the build defines.
  EXPECT_EQ(reply->Field("Server"), "Vormel/" VORMEL_HOST_VERSION_TEXT);
  EXPECT_FALSE(reply->Field("Date").empty());
  EXPECT_EQ(reply->body, "status body");
}

TEST_F(HostTest, HeadAnnouncesTheLengthWithoutTheBody) {
  // A plain GET first gives the page's real length, which the HEAD reply must announce.
  auto page = Get(port_, "/");
  ASSERT_TRUE(page);
  Client client(port_);
  // Both requests go out in one write: the GET queued behind the HEAD shows whether any body bytes
  // followed the HEAD's headers.
  ASSERT_TRUE(client.Send(Request("HEAD", "/") + Request("GET", "/cgi-bin/Vormel.dll?raw")));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Field("Content-Length"), std::to_string(page->body.size()));
  auto get = client.Read();  // would misparse if the HEAD reply had carried a body
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "GIF89a raw bytes");
}

// The module would have to run the command (and advance an image's counter) to learn the
// headers of a GET, so HEAD never reaches it; the 405 names what it does serve.
TEST_F(HostTest, HeadOnTheModuleIsNotAllowed) {
  Client client(port_);
  // The 405 to the HEAD must leave the connection open, so the GET queued behind it on the same
  // socket is still answered.
  ASSERT_TRUE(client.Send(Request("HEAD", "/cgi-bin/Vormel.dll?echo") +
                          Request("GET", "/cgi-bin/Vormel.dll?echo?after")));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->Field("Allow"), "GET, POST");
  auto next = client.Read();  // would misparse had the 405 carried a body
  ASSERT_TRUE(next);
  EXPECT_NE(next->body.find("query=echo?after\n"), std::string::npos);
  // The sign-in page is the host's own and does answer HEAD, as its 405 says.
  Client post(port_);
  // A POST to the host's own sign-in page is refused, and that 405 names GET and HEAD instead.
  ASSERT_TRUE(post.Send(Request("POST", "/", "", "x=1")));
  auto refused = post.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->Field("Allow"), "GET, HEAD");
}

TEST_F(HostTest, KeepAliveAndPipelining) {
  Client client(port_);
  // Five requests one after another on a single HTTP/1.1 connection; each reply leaves out the
  // Connection field, since keep-alive is the default.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.Send(Request("GET", "/cgi-bin/Vormel.dll?echo?n=" + std::to_string(i))));
    auto reply = client.Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_NE(reply->body.find("query=echo?n=" + std::to_string(i) + "\n"), std::string::npos);
    EXPECT_TRUE(reply->Field("Connection").empty());
  }
  // Three requests sent in one write must come back in order on the same connection.
  std::string batch;
  for (int i = 0; i < 3; ++i)
    batch += Request("GET", "/cgi-bin/Vormel.dll?echo?p=" + std::to_string(i));
  ASSERT_TRUE(client.Send(batch));
  for (int i = 0; i < 3; ++i) {
    auto reply = client.Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_NE(reply->body.find("query=echo?p=" + std::to_string(i) + "\n"), std::string::npos);
  }
}

TEST_F(HostTest, Http10) {
  {
    // An HTTP/1.0 request without keep-alive gets Connection: close, and the host closes the
    // socket after the reply.
    Client client(port_);
    ASSERT_TRUE(client.Send("GET /cgi-bin/Vormel.dll?raw HTTP/1.0\r\n\r\n"));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GIF89a raw bytes");
    EXPECT_EQ(reply->Field("Connection"), "close");
    EXPECT_TRUE(client.ClosedByPeer());
  }
  Client client(port_);
  // When HTTP/1.0 asks for keep-alive, the host echoes it and answers both requests on one
  // connection.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        client.Send("GET /cgi-bin/Vormel.dll?raw HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto reply = client.Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->Field("Connection"), "keep-alive");
  }
}

TEST_F(HostTest, PostBodyArrivingInPieces) {
  std::string body;
  // 60000 bytes cycling through the alphabet, so a lost or reordered piece breaks the comparison
  // at the end.
  for (int i = 0; i < 60000; ++i) body += static_cast<char>('a' + i % 26);
  Client client(port_);
  ASSERT_TRUE(
      client.Send("POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: text/plain\r\nContent-Length: 60000\r\n\r\n"));
  // Four pieces of 15000 bytes, each sent after a 50 ms pause, so the host must gather the body
  // over several reads.
  for (std::size_t at = 0; at < body.size(); at += 15000) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.Send(body.substr(at, 15000)));
  }
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // total is the whole announced length, while available is 49152 bytes, less than the total; the
  // body echoed afterwards must still hold all 60000 bytes.
  EXPECT_NE(reply->body.find("method=POST\nquery=echo\npath=/cgi-bin/Vormel.dll\ntype=text/plain\n"
                             "total=60000\navailable=49152\n"),
            std::string::npos);
  // The 5 skips the label "body=" so the rest is compared with the sent body.
  EXPECT_EQ(reply->body.substr(reply->body.find("body=") + 5), body);
}

TEST_F(HostTest, ExpectContinue) {
  Client client(port_);
  // Only the header is sent at first; the body goes out after the host has answered 100, and the
  // final reply follows.
  ASSERT_TRUE(
      client.Send("POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\n"
                  "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send("hello"));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("body=hello"), std::string::npos);
}

TEST_F(HostTest, HostileRequestsAreRefused) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      // Refused from the header alone: the body is never sent.
      {"body over 64 KiB",
       "POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\n"
       "Content-Length: 65537\r\n\r\n",
       413},
      {"oversized headers",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"malformed request line", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.Z\r\n\r\n", 400},
      {"chunked body over 64 KiB",
       "POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\n\r\n10001\r\n" +
           std::string(0x10001, 'z') + "\r\n0\r\n\r\n",
       413},
  };
  // Every refusal must say Connection: close and end the connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    // Whether every byte could be written is not checked; only the reply and the close are.
    client.Send(c.request);
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Field("Connection"), "close");
    EXPECT_TRUE(client.ClosedByPeer());
  }
  auto after = Get(port_, "/cgi-bin/Vormel.dll?raw");  // and the service goes on
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(HostTest, SlowAndIdleClientsAreCutOff) {
  // An idle client is closed at the idle timeout (2 s), not the read timeout (1 s).
  {
    Client idle(port_, 5s);
    ASSERT_TRUE(idle.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
    ASSERT_TRUE(idle.Read());
    // Time is measured from the moment the reply has been read.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.ClosedByPeer());
    // 1500 ms is above the 1 s read timeout and below the 2 s idle timeout, so a close at the
    // wrong timeout fails this check.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  }
  // A connection that never begins a request, or stops inside one, gets the read timeout (1 s),
  // not the idle one: with the idle timeout at 30 s, a close well before it tells them apart
  // even on a loaded machine.
  Start({"--idle-timeout", "30"});
  Client silent(port_, 12s);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedByPeer());
  // 700 ms is a little under the 1 s read timeout, leaving room for timing jitter.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  Client slow(port_, 12s);
  // The header has no closing blank line, so the request stays unfinished and the read timeout
  // applies.
  ASSERT_TRUE(slow.Send("GET /cgi-bin/Vormel.dll?raw HTTP/1.1\r\nHost: x\r\n"));
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.ClosedByPeer());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HostTest, SixtyFourConcurrentClients) {
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  // 64 threads, each sending 10 requests on its own connection, should give 640 good replies; the
  // counter is atomic because the threads all add to it at once.
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&, i] {
      Client client(port_);
      for (int j = 0; j < 10; ++j) {
        std::string tag = std::to_string(i) + "-" + std::to_string(j);
        // A thread whose send fails stops early, which leaves the total short of 640.
        if (!client.Send(Request("GET", "/cgi-bin/Vormel.dll?echo?" + tag))) return;
        auto reply = client.Read();
        if (reply && reply->status == 200 &&
            reply->body.find("query=echo?" + tag + "\n") != std::string::npos) {
          ++good;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(good.load(), 640);
}

TEST_F(HostTest, ClientResetIsReportedToTheModule) {
  {
    Client client(port_);
    // The client closes 100 ms after sending, while the fake module is still writing its probe
    // answer; the module must see the failed write as ECONNRESET.
    ASSERT_TRUE(client.Send(Request("GET", "/cgi-bin/Vormel.dll?probe=4000")));
    std::this_thread::sleep_for(100ms);
  }  // closed while the module is still writing
  std::string log;
  // Polls the module's log for up to 100 times 50 ms, 5 s in all.
  for (int i = 0; i < 100 && log.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    log = ReadFile(host_->home() + "/fake_module.log");
  }
  EXPECT_EQ(log, "write failed: ECONNRESET\n");
}

// At the bound the connection idle longest makes room for the newcomer; when every connection
// is busy, the newcomer is closed.
TEST_F(HostTest, AtTheBoundTheLongestIdleConnectionMakesRoom) {
  // Two places in all, and a 30 s idle timeout so that no connection is closed for idling during
  // the test.
  Start({"--max-connections", "2", "--idle-timeout", "30"});
  Client first(port_), second(port_);
  ASSERT_TRUE(first.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
  ASSERT_TRUE(first.Read());
  // The pause makes the first connection idle longer than the second, so the first is the one
  // chosen to make room.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(second.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
  ASSERT_TRUE(second.Read());
  Client third(port_);
  ASSERT_TRUE(third.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
  auto admitted = third.Read();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->body, "GIF89a raw bytes");
  EXPECT_TRUE(first.ClosedByPeer());  // idle longest
  // The second connection is still open and is served again.
  ASSERT_TRUE(second.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
  EXPECT_TRUE(second.Read());

  // Both places busy inside the module: nobody can make room. Each connection opens only once
  // the one before it is settled: a connection counts as idle from when the host has finished
  // its response, which on a loaded machine can come a little after the client has read it.
  const std::string sleeping = host_->home() + "/sleeping.log";
  // Waits up to 300 times 10 ms, 3 s in all, for the fake module's sleeping log to read exactly
  // `expected`, one line for each request asleep inside it.
  auto wait_for_sleepers = [&](const std::string& expected) {
    for (int i = 0; i < 300 && ReadFile(sleeping) != expected; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return ReadFile(sleeping) == expected;
  };
  std::this_thread::sleep_for(200ms);
  Client busy1(port_);
  ASSERT_TRUE(busy1.Send(Request("GET", "/cgi-bin/Vormel.dll?sleep=2500")));
  ASSERT_TRUE(wait_for_sleepers("sleeping\n"));
  Client busy2(port_);
  ASSERT_TRUE(busy2.Send(Request("GET", "/cgi-bin/Vormel.dll?sleep=2500")));
  ASSERT_TRUE(wait_for_sleepers("sleeping\nsleeping\n"));
  Client refused(port_);
  // With both places held by sleeping requests, the third connection is closed without an answer.
  EXPECT_TRUE(refused.ClosedByPeer());
  auto slept = busy1.Read();
  ASSERT_TRUE(slept);
  EXPECT_EQ(slept->body, "slept");
  // An empty Connection field means the busy connection stays open after the newcomer was turned
  // away.
  EXPECT_EQ(slept->Field("Connection"), "");
  ASSERT_TRUE(busy2.Read());
}

TEST_F(HostTest, ConnectionsPerClientAreCapped) {
  // Three connections at most per client address.
  Start({"--max-connections-per-client", "3", "--read-timeout", "5"});
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(held.back()->Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
    ASSERT_TRUE(held.back()->Read()) << i;
  }
  Client fourth(port_);
  EXPECT_TRUE(fourth.ClosedByPeer());
  // Another address is not affected, and a place that is given back can be taken again.
  auto other = Get(port_, "/cgi-bin/Vormel.dll?raw", "127.0.0.2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "GIF89a raw bytes");
  // Closing one held connection gives its place back; the loop waits up to 40 times 25 ms, 1 s in
  // all, for the host to notice.
  held.front()->Close();
  std::optional<Response> again;
  for (int i = 0; i < 40 && !again; ++i) {
    std::this_thread::sleep_for(25ms);
    again = Get(port_, "/cgi-bin/Vormel.dll?raw");
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "GIF89a raw bytes");
}

// A listed proxy carries many clients: its connections are not held to the bound, while each
// request through it holds a place of the client its X-Forwarded-For names until it is answered.
TEST_F(HostTest, AProxyIsFreeOfTheCapWhichHoldsTheClientsItForwards) {
  Start({"--max-connections-per-client", "3", "--threads", "12", "--read-timeout", "5"}, {},
        "[global]\npass=pw\nproxies=127.0.0.1\n");
  std::vector<std::unique_ptr<Client>> proxy;
  for (int i = 0; i < 5; ++i) {
    proxy.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(proxy.back()->Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
    std::optional<Response> response = proxy.back()->Read();
    ASSERT_TRUE(response) << "proxy connection " << i;
    EXPECT_EQ(response->status, 200) << "proxy connection " << i;
  }
  const std::string sleeping = host_->home() + "/sleeping.log";
  const std::string one = "X-Forwarded-For: 198.51.100.1\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(proxy[i]->Send(Request("GET", "/cgi-bin/Vormel.dll?sleep=3000", one)));
  }
  for (int i = 0; i < 300 && ReadFile(sleeping) != "sleeping\nsleeping\nsleeping\n"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ReadFile(sleeping), "sleeping\nsleeping\nsleeping\n");
  // The client behind the proxy has three requests under way: a fourth is refused, another
  // client's is not, and neither is one whose chain a client wrote left of the proxy's entry.
  struct Case {
    std::string forwardedFor;
    int status;
  } cases[] = {{one, 503},
               {"X-Forwarded-For: 198.51.100.2\r\n", 200},
               {"X-Forwarded-For: 198.51.100.1, 198.51.100.3\r\n", 200},
               {"X-Forwarded-For: 198.51.100.3\r\nX-Forwarded-For: 198.51.100.1\r\n", 503}};
  for (const Case& c : cases) {
    Client through(port_);
    ASSERT_TRUE(through.Send(Request("GET", "/cgi-bin/Vormel.dll?raw", c.forwardedFor)));
    std::optional<Response> response = through.Read();
    ASSERT_TRUE(response) << c.forwardedFor;
    EXPECT_EQ(response->status, c.status) << c.forwardedFor;
  }
  // Answered, the requests give their places back.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(proxy[i]->Read()) << i;
  Client later(port_);
  ASSERT_TRUE(later.Send(Request("GET", "/cgi-bin/Vormel.dll?raw", one)));
  std::optional<Response> again = later.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// A Transfer-Encoding other than a final chunked is refused and the connection closed, so the
// would-be body is never read as a request of its own.
TEST_F(HostTest, UnframeableBodiesAreRefusedAndClosed) {
  struct Case {
    const char* coding;
    int status;
  } cases[] = {
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
  };
  // The second request sits where a body would be; it must never be answered, either as a body or
  // as a request of its own.
  const std::string smuggled = Request("GET", "/cgi-bin/Vormel.dll?echo?smuggled");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    Client client(port_);
    // As the cases show, only a lone chunked is accepted; an unknown coding, chunked not in last
    // place, chunked given twice, or chunked with Content-Length gives 400, while gzip before a
    // final chunked gives 501.
    ASSERT_TRUE(client.Send("POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\n" +
                            std::string(c.coding) + "\r\n" + smuggled));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Field("Connection"), "close");
    EXPECT_EQ(reply->body.find("smuggled"), std::string::npos);
    EXPECT_TRUE(client.ClosedByPeer());  // nothing after it is answered
  }
  // A plain chunked body is still read.
  Client chunked(port_);
  ASSERT_TRUE(chunked.Send(
      "POST /cgi-bin/Vormel.dll?echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n"));
  auto reply = chunked.Read();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("body=hello"), std::string::npos);
}

// Cross-site posts never reach the module; pages carry the headers that keep them private.
TEST_F(HostTest, ForeignOriginsAreRefusedAndPagesKeepTheirSecret) {
  // Host and port as the Host field carries them.
  const std::string site = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* label;
    std::string fields;
    int status;
  } cases[] = {
      {"no Origin", "Host: " + site + "\r\n", 200},
      {"own origin", "Host: " + site + "\r\nOrigin: http://" + site + "\r\n", 200},
      {"own origin, other case", "Host: " + site + "\r\nOrigin: HTTP://" + site + "\r\n", 200},
      {"default port", "Host: counter.example\r\nOrigin: http://counter.example:80\r\n", 200},
      {"behind a proxy",
       "Host: " + site +
           "\r\nOrigin: https://counter.example\r\nX-Forwarded-Host: counter.example\r\n",
       200},
      {"another site", "Host: " + site + "\r\nOrigin: http://evil.example\r\n", 403},
      {"another port", "Host: " + site + "\r\nOrigin: http://127.0.0.1:1\r\n", 403},
      {"port left out", "Host: " + site + "\r\nOrigin: https://127.0.0.1\r\n", 403},
      {"a longer name", "Host: " + site + "\r\nOrigin: http://" + site + ".evil.example\r\n", 403},
      {"opaque origin", "Host: " + site + "\r\nOrigin: null\r\n", 403},
      {"no-referrer page of the site",
       "Host: " + site + "\r\nOrigin: null\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"no-referrer page elsewhere",
       "Host: " + site + "\r\nOrigin: null\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"no Host", "Origin: http://" + site + "\r\n", 403},
  };
  // The Origin must name the Host, or the X-Forwarded-Host, with the same port, where port 80
  // counts as none and the scheme's case does not matter; Origin null passes only with
  // Sec-Fetch-Site same-origin, and with no Host every Origin is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Client client(port_);
    // "post" too: the module takes the method without regard to case.
    ASSERT_TRUE(client.Send(std::string(c.status == 403 ? "post" : "POST") +
                            " /cgi-bin/Vormel.dll?echo HTTP/1.1\r\n" + c.fields +
                            "Content-Length: 6\r\n\r\npass=x"));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // An accepted post's reply starts with the fake module's echo "method=", and a refused one has
    // none, which shows the module never ran.
    EXPECT_EQ(reply->body.find("method="), c.status == 200 ? 0 : std::string::npos);
  }
  // A GET from another site's page (an image) is served as ever.
  Client image(port_);
  // A GET with a foreign Origin, as an image on another site sends, is still served.
  ASSERT_TRUE(
      image.Send(Request("GET", "/cgi-bin/Vormel.dll?raw", "Origin: http://evil.example\r\n")));
  auto gif = image.Read();
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->status, 200);

  // HTML replies must carry these four fields, and other replies none of them.
  const std::vector<std::pair<std::string, std::string>> kPageFields = {
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"}};
  struct Page {
    const char* target;
    bool html;
    const char* type;
    std::string body;
  } pages[] = {
      {"/cgi-bin/Vormel.dll?status=200+OK&Content-Type:text/html", true, "text/html",
       "status body"},
      {"/cgi-bin/Vormel.dll?status=200+OK&Content-type:TEXT/HTML;charset=x", true,
       "TEXT/HTML;charset=x", "status body"},
      // The manager page goes out without a type of its own.
      {"/cgi-bin/Vormel.dll?status=200+OK", true, "text/html", "status body"},
      {"/cgi-bin/Vormel.dll?status=200+OK&Content-Type:image/gif", false, "image/gif",
       "status body"},
      {"/", true, "text/html; charset=utf-8", ""},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.target);
    auto reply = Get(port_, page.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Field("Content-Type"), page.type);
    for (const auto& [name, value] : kPageFields) {
      EXPECT_EQ(reply->Field(name), page.html ? value : "") << name;
    }
    if (!page.body.empty()) {
      EXPECT_EQ(reply->body, page.body);  // the module's bytes as sent
    }
  }
}

// The password is sent three ways, as a pass= field in the query, bare after the command, and in a
// POST body; no form of it may reach the log.
TEST_F(HostTest, AccessLogHidesThePassword) {
  char pattern[] = "/tmp/vormel-access-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string log_path = std::string(pattern) + "/access.log";
  Start({"--access-log", log_path});
  ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?list?pass=TopSecret1"));
  ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?List?TopSecret2"));
  Client post(port_);
  ASSERT_TRUE(post.Send(Request("POST", "/cgi-bin/Vormel.dll?list", "", "pass=TopSecret3")));
  ASSERT_TRUE(post.Read());
  ASSERT_TRUE(Get(port_, "/nothing-here"));
  // The log is read only after the host has ended.
  ASSERT_EQ(host_->Stop(SIGTERM), 0);
  std::string log = ReadFile(log_path);
  EXPECT_EQ(log.find("TopSecret"), std::string::npos) << log;
  // The value after pass= is replaced by [redacted]; the line keeps the client address, the status
  // 501 and the byte count.
  std::regex line(
      R"(127\.0\.0\.1 - - \[[^\]]+\] "GET /cgi-bin/Vormel\.dll\?list\?pass=\[redacted\] HTTP/1\.1" 501 \d+)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find("\"GET /cgi-bin/Vormel.dll?List?[redacted] HTTP/1.1\" 501"),
            std::string::npos);
  EXPECT_NE(log.find("\"POST /cgi-bin/Vormel.dll?list HTTP/1.1\" 501"), std::string::npos);
  EXPECT_NE(log.find("\"GET /nothing-here HTTP/1.1\" 404"), std::string::npos);
  std::filesystem::remove_all(pattern);
}

TEST_F(HostTest, AccessLogEscapesControlBytesAndReopensOnHangup) {
  char pattern[] = "/tmp/vormel-access-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string log_path = std::string(pattern) + "/access.log";
  Start({"--access-log", log_path});
  // The query holds %7F as text and the raw bytes 0x80, 0x9b, 0x9f, 0xa0 and 0xff; as the check
  // below shows, 0x80 to 0x9f are written as \x escapes, while 0xa0, 0xff and %7F stay as they
  // are.
  ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw%7F\x80\x9b[31m\x9f\xa0\xff"));
  // As logrotate does: move the file away, then signal; later lines go to a new file.
  const std::string rotated = log_path + ".1";
  // After a rename the host's open descriptor still points at the moved file, so the next line
  // lands there until SIGHUP makes the host reopen the path.
  ASSERT_EQ(std::rename(log_path.c_str(), rotated.c_str()), 0);
  ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw?before"));
  host_->Signal(SIGHUP);
  std::string fresh;
  // Keeps sending "after" requests, up to 100 of them, until one appears in the new file, showing
  // the reopen has taken place.
  for (int i = 0; i < 100 && fresh.find("after") == std::string::npos; ++i) {
    ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw?after"));
    std::this_thread::sleep_for(20ms);
    fresh = ReadFile(log_path);
  }
  // Until the signal arrives, lines still go to the moved file; once one reached the new file,
  // all later ones do.
  ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw?last"));
  ASSERT_EQ(host_->Stop(SIGTERM), 0);  // the hangup did not end the host
  fresh = ReadFile(log_path);
  const std::string old = ReadFile(rotated);
  EXPECT_NE(old.find("\"GET /cgi-bin/Vormel.dll?raw%7F\\x80\\x9b[31m\\x9f\xa0\xff HTTP/1.1\""),
            std::string::npos)
      << old;
  EXPECT_NE(old.find("raw?before"), std::string::npos);
  // "last" is sent after a line has reached the new file, so it must not be in the moved one,
  // while "before" went out before the signal and only into the moved file.
  EXPECT_EQ(old.find("raw?last"), std::string::npos);
  EXPECT_NE(fresh.find("raw?last"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("raw?before"), std::string::npos);
  std::filesystem::remove_all(pattern);
}

// The shipped logrotate snippet, pointed at a temporary log and signalling this host (its
// `create` line is dropped: the package's user need not exist here).
TEST_F(HostTest, LogrotateSnippetRotatesWithoutLosingALine) {
  // Skipped where logrotate cannot be found.
  if (std::system("command -v logrotate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "logrotate is not installed";
  }
  char pattern[] = "/tmp/vormel-logrotate-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  Start({"--access-log", dir + "/access.log"});
  std::string snippet = ReadFile(VORMEL_SOURCE_DIR "/dist/logrotate/vormel");
  // The log path in the snippet, up to the " {" that opens its block, is replaced by this test's
  // log file.
  const std::size_t pattern_at = snippet.find("/var/log/vormel/");
  ASSERT_NE(pattern_at, std::string::npos) << snippet;
  snippet.replace(pattern_at, snippet.find(" {", pattern_at) - pattern_at, dir + "/access.log");
  if (std::size_t create = snippet.find("\tcreate "); create != std::string::npos) {
    snippet.erase(create, snippet.find('\n', create) - create);
  }
  // 11 is the length of "postrotate\n", so begin points just after it; the script up to endscript
  // is replaced by a SIGHUP to this host's process.
  const std::size_t begin = snippet.find("postrotate\n") + 11;
  ASSERT_NE(snippet.find("endscript"), std::string::npos) << snippet;
  snippet.replace(begin, snippet.find("endscript") - begin,
                  "\tkill -HUP " + std::to_string(host_->pid()) + "\n\t");
  std::ofstream(dir + "/logrotate.conf") << snippet;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw?old"));
  // -f forces a rotation the rules would not yet ask for, and -s keeps logrotate's state file in
  // the temporary directory.
  const std::string rotate = "logrotate -f -s " + dir + "/state " + dir + "/logrotate.conf";
  ASSERT_EQ(std::system(rotate.c_str()), 0) << snippet;
  std::string fresh;
  for (int i = 0; i < 100 && fresh.find("raw?new") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(Get(port_, "/cgi-bin/Vormel.dll?raw?new"));
    fresh = ReadFile(dir + "/access.log");
  }
  ASSERT_EQ(host_->Stop(SIGTERM), 0);
  const std::string old = ReadFile(dir + "/access.log.1");  // delaycompress: not yet compressed
  std::size_t lines = 0;
  // Counts the "old" lines: all five must be in the rotated file and none in the fresh one.
  for (std::size_t at = old.find("raw?old"); at != std::string::npos;
       at = old.find("raw?old", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u) << old;
  EXPECT_EQ(ReadFile(dir + "/access.log").find("raw?old"), std::string::npos);
  EXPECT_NE(ReadFile(dir + "/access.log").find("raw?new"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(HostTest, SigtermFinishesRequestsInFlightThenUnloads) {
  Client busy(port_);
  // The busy request sleeps 800 ms in the module, while the idle connection has already been
  // answered.
  ASSERT_TRUE(busy.Send(Request("GET", "/cgi-bin/Vormel.dll?sleep=800")));
  Client idle(port_);
  ASSERT_TRUE(idle.Send(Request("GET", "/cgi-bin/Vormel.dll?raw")));
  ASSERT_TRUE(idle.Read());
  std::this_thread::sleep_for(200ms);
  std::optional<int> status;
  // Stop runs on a thread of its own so the busy reply can be read while the host shuts down; the
  // 200 ms before it let the sleeper get under way.
  std::thread stopper([&] { status = host_->Stop(SIGTERM); });
  auto reply = busy.Read();
  stopper.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slept");
  // A reply finished during shutdown says Connection: close, and the idle connection is closed
  // outright.
  EXPECT_EQ(reply->Field("Connection"), "close");
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_EQ(status, 0);
  // The module is told to terminate before it is unloaded, and only after the sleeper is answered.
  EXPECT_EQ(ReadFile(host_->home() + "/fake_module.log"), "terminated\nunloaded\n");
  EXPECT_NE(host_->Stderr().find("stopped"), std::string::npos);
}

TEST(HostStartTest, FirstRunPrintsThePasswordOnce) {
  // No --home is given, so the host starts on a home with no settings file and creates one,
  // printing its password on standard error.
  HostProcess first({"--module", FAKE_MODULE_PATH});
  ASSERT_TRUE(first.started()) << first.Stderr();
  std::smatch match;
  std::string err = first.Stderr();
  ASSERT_TRUE(std::regex_search(err, match, std::regex("service password is ([A-Za-z0-9]{16})")))
      << err;
  std::string password = match[1];
  EXPECT_NE(err.find("sign in at http://127.0.0.1:" + std::to_string(first.port()) + "/cgi-bin/"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\"Fake Module\""), std::string::npos);
  const std::string created = ReadFile(first.home() + "/vormel.ini");
  // rfind with position 0 only matches at the start, so the file must begin with the section and
  // the printed password.
  EXPECT_EQ(created.rfind("[global]\npass=" + password + "\n", 0), 0u) << created;
  ASSERT_EQ(first.Stop(SIGINT), 0);

  // A later start on the same home keeps the file and prints no password.
  HostProcess again({"--module", FAKE_MODULE_PATH, "--home", first.home()});
  ASSERT_TRUE(again.started()) << again.Stderr();
  EXPECT_EQ(again.Stderr().find("password"), std::string::npos) << again.Stderr();
  EXPECT_EQ(again.Stderr().find(password), std::string::npos);
  EXPECT_EQ(ReadFile(first.home() + "/vormel.ini"), created);
  EXPECT_EQ(again.Stop(SIGTERM), 0);
}

TEST(HostStartTest, WarnsOfAGuessablePassword) {
  struct Case {
    const char* settings;
    const char* warning;  // empty: none
  } cases[] = {
      {"[global]\r\ncommit=5\r\n", "no service password is set"},
      {"[global]\r\npass=\r\n", "the service password is empty"},
      {"[Global]\r\npass = eleven-char\r\n", "the service password has only 11 characters"},
      {"[global]\r\npass=twelve-chars\r\n", ""},
      {"[other]\r\npass=a-long-enough-one\r\n", "no service password is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    char pattern[] = "/tmp/vormel-warn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::ofstream(std::string(pattern) + "/vormel.ini", std::ios::binary) << c.settings;
    HostProcess host({"--module", FAKE_MODULE_PATH, "--home", pattern});
    ASSERT_TRUE(host.started()) << host.Stderr();
    const std::string err = host.Stderr();
    std::size_t lines = 0;
    // Counts every "warning" on standard error: exactly one for each weak password, none for a
    // good one.
    for (std::size_t at = err.find("warning"); at != std::string::npos;
         at = err.find("warning", at + 1)) {
      ++lines;
    }
    if (*c.warning == '\0') {
      EXPECT_EQ(lines, 0u) << err;
    } else {
      EXPECT_EQ(lines, 1u) << err;
      EXPECT_NE(err.find("vormel-host: warning: " + std::string(c.warning)), std::string::npos)
          << err;
      // Each warning also tells the 12-character rule.
      EXPECT_NE(err.find("12 or more characters"), std::string::npos) << err;
    }
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    std::filesystem::remove_all(pattern);
  }
}

TEST(HostStartTest, RefusesAModuleThatDoesNotStart) {
  struct Case {
    const char* name;
    const char* module;
    std::vector<std::string> env;
    const char* message;
  } cases[] = {
      {"declines",
       FAKE_MODULE_PATH,
       {"FAKE_MODULE_REFUSE=1"},
       "GetExtensionVersion answered FALSE"},
      {"missing export",
       FAKE_MODULE_INCOMPLETE_PATH,
       {},
       "lacks the entry point TerminateExtension"},
      {"missing file", "/nonexistent/Vormel.so", {}, "cannot load module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these hosts starts; each exits with status 1 and gives its reason on standard error.
    HostProcess host({"--module", c.module}, c.env);
    EXPECT_FALSE(host.started());
    EXPECT_EQ(host.Wait(10s), 1);
    EXPECT_NE(host.Stderr().find(c.message), std::string::npos) << host.Stderr();
  }
}

TEST(HostStartTest, HelpAndBadOptions) {
  HostProcess help({"--help"});
  // --help exits with 0, and an option with an unreadable value exits with 2, naming the option.
  EXPECT_EQ(help.Wait(10s), 0);
  HostProcess bad({"--threads", "zero"});
  EXPECT_EQ(bad.Wait(10s), 2);
  EXPECT_NE(bad.Stderr().find("--threads"), std::string::npos);
}

TEST_F(HostTest, CurlKeepsOneConnectionForSeveralRequests) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/Vormel.dll?";
  // curl fetches three addresses in one run; after each transfer -w prints the status and the
  // number of new connections it opened.
  std::string command = "curl -s --max-time 10 -w '[%{http_code} %{num_connects}]' '" + base +
                        "raw' '" + base + "echo?x' '" + base + "status=404+Not+Found' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0);
  // 21 is the length of "GIF89a raw bytes[200 ": the image body followed by the start of the first
  // transfer's figures.
  EXPECT_EQ(output.substr(0, 21), "GIF89a raw bytes[200 ");
  EXPECT_NE(output.find("query=echo?x\n"), std::string::npos);
  // One connection for all three: the second and third transfers open none.
  EXPECT_NE(output.find("[200 1]"), std::string::npos) << output;
  EXPECT_NE(output.find("status body[404 0]"), std::string::npos) << output;
}

// Runs a shell command, feeding it `input`; its exit status and output.
std::pair<int, std::string> RunWithInput(const std::string& command, const std::string& input) {
  // The input goes through a temporary file redirected to the command's standard input, and
  // standard error is merged into the output; status stays -1 if the file cannot be made or
  // written, or the pipe fails.
  char pattern[] = "/tmp/vormel-input-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return {-1, ""};
  bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::string output;
  int status = -1;
  if (written) {
    FILE* pipe = popen((command + " <" + pattern + " 2>&1").c_str(), "r");
    if (pipe) {
      char chunk[4096];
      while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
      status = pclose(pipe);
    }
  }
  // The temporary file is removed once it has been created, whether or not the command ran.
  unlink(pattern);
  return {status, output};
}

// Prometheus's own parser, where the prometheus package is installed.
void ExpectPrometheusAccepts(const std::string& text) {
  // Returns without a check where promtool is not installed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return;
  auto [status, output] = RunWithInput("promtool check metrics", text);
  EXPECT_EQ(status, 0) << output << "\n" << text;
}

TEST_F(HostTest, MetricsCountWhatWasAnswered) {
  auto off = Get(port_, "/metrics");
  ASSERT_TRUE(off);
  // Without --metrics the path is an ordinary 404.
  EXPECT_EQ(off->status, 404);  // not without --metrics

  Start({"--metrics"});
  // Two raw images and a 503 from the module, and a 404 and a 431 from the host, give the totals
  // below: module requests under "other", the host's own answers under "host", three module
  // durations and two images.
  for (const char* target : {"/cgi-bin/Vormel.dll?raw", "/cgi-bin/Vormel.dll?raw", "/nothing",
                             "/cgi-bin/Vormel.dll?status=503+Busy"}) {
    ASSERT_TRUE(Get(port_, target)) << target;
  }
  {
    Client client(port_);
    ASSERT_TRUE(client.Send(Request("GET", "/x", "X-Big: " + std::string(9000, 'a') + "\r\n")));
    auto refused = client.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 431);
  }
  // The connections above close on the host's side a moment after the client's; until only
  // this client's is open, ask again.
  Client client(port_);
  std::optional<Response> page;
  // Asks up to 60 times, 50 ms apart, about 3 s in all, until the earlier connections have closed
  // on the host's side.
  for (int attempt = 0; attempt < 60; ++attempt) {
    ASSERT_TRUE(client.Send(Request("GET", "/metrics")));
    page = client.Read();
    ASSERT_TRUE(page);
    if (page->body.find("\nvormel_open_connections 1\n") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->Field("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line : {
           "\nvormel_http_requests_total{command=\"other\",status=\"200\"} 2\n",
           "\nvormel_http_requests_total{command=\"other\",status=\"503\"} 1\n",
           "\nvormel_http_requests_total{command=\"host\",status=\"404\"} 1\n",
           "\nvormel_http_requests_total{command=\"host\",status=\"431\"} 1\n",
           "\nvormel_http_request_duration_seconds_count{command=\"other\"} 3\n",
           "\nvormel_images_served_total 2\n",
           "\nvormel_open_connections 1\n",  // this client's; the others have closed
           "\nfake_module_up 1\n",           // the module's own figures
       }) {
    EXPECT_NE(page->body.find(line), std::string::npos) << line << page->body;
  }
  ExpectPrometheusAccepts(page->body);
}

// The real module, once it is built beside the host.
class RealModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // VORMEL_BUILD_BIN, where set, names the directory of the built module; otherwise the build's
    // bin directory is used.
    const char* bin = std::getenv("VORMEL_BUILD_BIN");
    module_ = std::string(bin ? bin : VORMEL_HOST_BIN_DIR) + "/Vormel.so";
    // The tests are skipped until Vormel.so exists there.
    if (!std::filesystem::exists(module_)) GTEST_SKIP() << "not built yet: " << module_;
    host_.emplace(std::vector<std::string>{"--module", module_});
    ASSERT_TRUE(host_->started()) << host_->Stderr();
  }
  std::string module_;
  std::optional<HostProcess> host_;
};

TEST_F(RealModuleTest, ErrorPagesByteForByte) {
  struct Case {
    const char* query;
    int status;
    std::string body;
  } cases[] = {
      {"", 501,
       "<HEAD><TITLE>HTTP Error 501</TITLE></HEAD><BODY><H1>NOT IMPLEMENTED</H1>The server is "
       "unable to perform the method <b></b> at this time.</BODY>\r\n</body></html>"},
      {"List", 400,
       "<HEAD><TITLE>HTTP Error 400</TITLE></HEAD><BODY><H1>BAD REQUEST</H1><P>Your client sent "
       "a request that this server didn't understand.<br>Request: List\r\n</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = Get(host_->port(), std::string("/cgi-bin/Vormel.dll?") + c.query);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Field("Content-Type"), "text/html");
    EXPECT_EQ(reply->body, c.body);
  }
  // The module's own description appears on the host's standard error.
  EXPECT_NE(host_->Stderr().find("\"Vormel Extension\""), std::string::npos);
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
}

TEST_F(RealModuleTest, MetricsCountImagesOfTheCounterCommand) {
  // Replaces the host from SetUp with one that also serves /metrics.
  host_.emplace(std::vector<std::string>{"--module", module_, "--metrics"});
  ASSERT_TRUE(host_->started()) << host_->Stderr();
  for (int i = 0; i < 3; ++i) {
    // Three images of the counter named sample; each body starts with the GIF signature and counts
    // under the "counter" command.
    auto image = Get(host_->port(), "/cgi-bin/Vormel.dll?counter?p=df=sample");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->body.substr(0, 4), "GIF8");
  }
  auto page = Get(host_->port(), "/metrics");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("\nvormel_http_requests_total{command=\"counter\",status=\"200\"} 3\n"),
            std::string::npos)
      << page->body;
  EXPECT_NE(page->body.find("\nvormel_images_served_total 3\n"), std::string::npos);
  // The first run with --metrics turned on the module's own figures, which follow the host's.
  EXPECT_NE(ReadFile(host_->home() + "/vormel.ini").find("\nmetrics=1\n"), std::string::npos);
  EXPECT_NE(page->body.find("\nvormel_sign_in_failures_total 0\n"), std::string::npos)
      << page->body;
  // The module's own figures appear on the same page, in the same format.
  EXPECT_NE(page->body.find("\n# TYPE vormel_commit_passes_total counter\n"), std::string::npos);
  ExpectPrometheusAccepts(page->body);
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vormel::testing
