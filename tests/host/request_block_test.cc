// The mapping of one request onto the request block and of the module's calls back onto the
// reply, against the fake module.
#include "host/request_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/http_handler.h"
#include "host/module_loader.h"

namespace vormel {
namespace {

// The fake module is loaded once for the whole suite and kept in a static raw pointer. call_,
// reply_ and headers_ belong to each test's fixture object and are reused by every Run within that
// test, as on one connection.
class RequestBlockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // release() hands the module to the static pointer; if loading fails, the assertion leaves
    // module_ null, and Run then fails each test.
    module_ = Module::Load(FAKE_MODULE_PATH, error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    // Wrapping the pointer in a unique_ptr again destroys the module when the suite ends.
    std::unique_ptr<Module> owned(module_);
    module_ = nullptr;
  }

  ModuleRequest MakeRequest(std::string_view method, std::string_view query,
                            std::string_view body = {}) {
    ModuleRequest request;
    request.method = method;
    request.path = "/cgi-bin/Vormel.dll";
    request.query = query;
    request.body = body;
    // headers_ is copied when the request is built, so a test must set headers_ before calling
    // MakeRequest.
    request.headers = headers_;
    request.remote_addr = "127.0.0.1";
    request.remote_port = 40000;
    request.server_addr = "127.0.0.1";
    request.server_port = 8080;
    return request;
  }

  void Run(const ModuleRequest& request) {
    ASSERT_NE(module_, nullptr);
    call_.Run(module_->proc(), request, reply_);
  }

  static Module* module_;
  std::vector<HeaderField> headers_;
  ModuleCall call_;
  Reply reply_;
};

Module* RequestBlockTest::module_ = nullptr;

struct ReplyCase {
  const char* query;
  int status;
  const char* reason;
  const char* fields;
  const char* body;
};

TEST_F(RequestBlockTest, ReplyIsWhatTheModuleSent) {
  // The query tells the fake module what to send. "status=..." gives the status text, and the part
  // after '&' is the header text with '|' between its lines. Only a status line that parses to a
  // code of 100 or more keeps its code (99 and "abc" give 500). For "nothing", 204 is used but 0
  // and 999 give 500.
  const ReplyCase cases[] = {
      {"status=404+Not+Found&X-One: 1|X-Two: 2", 404, "Not Found", "X-One: 1\r\nX-Two: 2\r\n",
       "status body"},
      // The host owns framing and connection fields; a blank before the colon is forgiven.
      {"status=200+OK&Content-Length: 5|Connection: close|Transfer-Encoding: chunked|X-Keep: y",
       200, "OK", "X-Keep: y\r\n", "status body"},
      {"status=200+OK&Content-type : image/gif", 200, "OK", "Content-type: image/gif\r\n",
       "status body"},
      // Lines that are not fields are dropped rather than sent on.
      {"status=200+OK&no colon here| folded: line|Bad Name: x|X-Ok: 1", 200, "OK", "X-Ok: 1\r\n",
       "status body"},
      {"status=200", 200, "", "", "status body"},
      {"status=99+Too+Low", 500, "", "", "status body"},
      {"status=abc", 500, "", "", "status body"},
      // The empty line may come inside the header text; what follows it is body.
      {"headers", 201, "Created", "X-First: a\r\n", "body in header text; then more"},
      // Bytes written without a header send form a plain 200 body.
      {"raw", 200, "", "", "GIF89a raw bytes"},
      // Nothing sent: the block's status code, or 500 for a failed call without one.
      {"nothing=204", 204, "", "", ""},
      {"nothing=0", 500, "", "", ""},
      {"nothing=999", 500, "", "", ""},
      {"unknown", 501, "Not Implemented", "Content-Type: text/plain\r\n", "no such behaviour"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.query);
    // Every case reuses reply_, so anything a case failed to reset would show in the next one.
    Run(MakeRequest("GET", c.query));
    EXPECT_EQ(reply_.status, c.status);
    EXPECT_EQ(reply_.reason, c.reason);
    EXPECT_EQ(reply_.fields, c.fields);
    EXPECT_EQ(reply_.body, c.body);
  }
}

// One connection's ModuleCall keeps the fields of the last header text and takes them again while
// only the Content-Length value changes: every reply must equal a fresh call's, whatever came
// before it on the connection.
TEST_F(RequestBlockTest, RepeatedHeaderTextGivesTheFieldsOfAFreshCall) {
  struct Step {
    const char* query;
    const char* fields;
  };
  // The first two steps differ only in the Content-Length value; every later step changes a field,
  // the status or the line layout. Each step's fields must therefore equal a fresh call's, and
  // "Content-Length: 1|0" leaves a line "0" that is not a field and is dropped.
  const Step steps[] = {
      {"status=200+OK&Content-Type: image/gif|Content-Length: 10|X-A: 1",
       "Content-Type: image/gif\r\nX-A: 1\r\n"},
      {"status=200+OK&Content-Type: image/gif|Content-Length: 2248|X-A: 1",
       "Content-Type: image/gif\r\nX-A: 1\r\n"},
      {"status=200+OK&Content-Type: image/gif|Content-Length: 10|X-A: 2",
       "Content-Type: image/gif\r\nX-A: 2\r\n"},
      {"status=200+OK&Content-Type: image/png|Content-Length: 10|X-A: 2",
       "Content-Type: image/png\r\nX-A: 2\r\n"},
      // The length's line moved or split: the text is read again, not matched by its ends.
      {"status=200+OK&Content-Type: image/png|Content-Length: 1|0|X-A: 2",
       "Content-Type: image/png\r\nX-A: 2\r\n"},
      {"status=200+OK&Content-Type: image/png|Content-Length: 1x|X-A: 2",
       "Content-Type: image/png\r\nX-A: 2\r\n"},
      {"status=404+Not+Found&Content-Length: 5|Date: Mon|Server: S", "Date: Mon\r\nServer: S\r\n"},
      {"status=200+OK&Content-Length: 77|Date: Mon|Server: S", "Date: Mon\r\nServer: S\r\n"},
      {"status=200+OK&Content-Length: 77|X-B: 1", "X-B: 1\r\n"},
      {"status=200+OK&Content-Length: 77|X-B: 1|Content-Length: 3", "X-B: 1\r\n"},
      {"status=200+OK&X-C: 1", "X-C: 1\r\n"},
      {"status=200+OK&X-C: 1", "X-C: 1\r\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.query);
    ModuleRequest request = MakeRequest("GET", step.query);
    Run(request);
    // A separate ModuleCall and Reply per step give the reference the connection's reused call_ is
    // compared with.
    ModuleCall fresh_call;
    Reply fresh;
    fresh_call.Run(module_->proc(), request, fresh);
    EXPECT_EQ(reply_.fields, step.fields);
    EXPECT_EQ(reply_.fields, fresh.fields);
    EXPECT_EQ(reply_.status, fresh.status);
    EXPECT_EQ(reply_.reason, fresh.reason);
    EXPECT_EQ(reply_.has_date, fresh.has_date);
    EXPECT_EQ(reply_.has_server, fresh.has_server);
    EXPECT_EQ(reply_.body, fresh.body);
  }
}

TEST_F(RequestBlockTest, BlockCarriesTheRequest) {
  headers_ = {{"Content-Type", "application/x-www-form-urlencoded"}};
  Run(MakeRequest("POST", "echo?a=%41&b", "pass=x+y"));
  // The 8-byte body is given whole up front (available=8), so the module needs no read (reads=0).
  EXPECT_EQ(reply_.body,
            "method=POST\nquery=echo?a=%41&b\npath=/cgi-bin/Vormel.dll\n"
            "type=application/x-www-form-urlencoded\ntotal=8\navailable=8\nreads=0\nbody=pass=x+y");
  EXPECT_EQ(call_.result(), HSE_STATUS_SUCCESS);
}

TEST_F(RequestBlockTest, BodyBeyondWhatIsGivenUpFrontComesThroughReadClient) {
  std::string body(60000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Run(MakeRequest("POST", "echo", body));
  // Of the 60000 bytes, 49152 are available in the block and the remaining 10848 arrive through
  // two ReadClient calls. The echoed body must still be complete and in order.
  std::string expected_tail = "\ntotal=60000\navailable=49152\nreads=2\nbody=" + body;
  ASSERT_GE(reply_.body.size(), expected_tail.size());
  // Only the tail is compared because the echo begins with the method, query, path and type lines.
  EXPECT_EQ(reply_.body.substr(reply_.body.size() - expected_tail.size()), expected_tail);
}

TEST_F(RequestBlockTest, QueryStringIsAWritableCopy) {
  // The reply shows the module's edited query "c" beside the unchanged "cut", so the module wrote
  // into a copy and not into the request's own query.
  Run(MakeRequest("GET", "cut"));
  EXPECT_EQ(reply_.body, "cut=c original=cut");
}

TEST_F(RequestBlockTest, ServerVariables) {
  // SERVER_NAME comes from Host without its port. An absent Referer reads as empty, and
  // CONTENT_LENGTH is the size of the 5-byte body. Any other header is reached as HTTP_ plus its
  // name upper-cased with '-' turned into '_'.
  headers_ = {{"Host", "example.test:8080"},
              {"User-Agent", "probe/1"},
              {"Content-Type", "text/plain"},
              {"X-Custom-Field", "42"}};
  Run(MakeRequest("POST", "vars", "12345"));
  EXPECT_EQ(reply_.body,
            "REMOTE_ADDR=127.0.0.1\n"
            "REMOTE_PORT=40000\n"
            "SERVER_NAME=example.test\n"
            "SERVER_PORT=8080\n"
            "HTTP_USER_AGENT=probe/1\n"
            "HTTP_REFERER=\n"
            "QUERY_STRING=vars\n"
            "REQUEST_METHOD=POST\n"
            "CONTENT_LENGTH=5\n"
            "CONTENT_TYPE=text/plain\n"
            "HTTP_X_CUSTOM_FIELD=42\n"
            "NO_SUCH_VARIABLE=<missing>\n"
            "small=0,5,ENOBUFS\n");
}

// X-Forwarded-For through proxies that each add a line: the module must see every line, in
// order, or a client's own first line hides the address its proxy added.
TEST_F(RequestBlockTest, AFieldOnSeveralLinesIsOneListInOrder) {
  // Names match regardless of case, and the lines are joined with ", " in arrival order; the Host
  // line between them is left out.
  headers_ = {{"X-Custom-Field", "41"}, {"Host", "h"}, {"x-custom-field", "42, 43"}};
  Run(MakeRequest("GET", "vars"));
  EXPECT_NE(reply_.body.find("HTTP_X_CUSTOM_FIELD=41, 42, 43\n"), std::string::npos) << reply_.body;
  std::string scratch;
  // `scratch` is a buffer FieldLines may use when several lines are joined; a field that is absent
  // gives the empty string.
  EXPECT_EQ(FieldLines(headers_, "X-CUSTOM-FIELD", scratch), "41, 42, 43");
  EXPECT_EQ(FieldLines(headers_, "Host", scratch), "h");
  EXPECT_EQ(FieldLines(headers_, "X-Forwarded-For", scratch), "");
}

TEST_F(RequestBlockTest, ServerNameFallsBackToTheListeningAddress) {
  // headers_ is empty in a fresh fixture, so no Host line exists and the server address is used
  // instead.
  Run(MakeRequest("GET", "vars"));
  EXPECT_NE(reply_.body.find("SERVER_NAME=127.0.0.1\n"), std::string_view::npos) << reply_.body;
}

TEST_F(RequestBlockTest, WritesFailWithConnectionResetOnceTheClientIsGone) {
  int probes = 0;
  ModuleRequest request = MakeRequest("GET", "probe=5000");
  // The callback answers false three times and true on the fourth call. probes == 4 then shows the
  // host stops asking once the client is gone, and later writes fail with ECONNRESET.
  request.client_gone = [&] { return ++probes > 3; };
  Run(request);
  EXPECT_TRUE(call_.client_gone());
  EXPECT_EQ(call_.reported_status(), static_cast<DWORD>(ECONNRESET));
  EXPECT_EQ(call_.result(), HSE_STATUS_ERROR);
  EXPECT_EQ(probes, 4);
}

TEST_F(RequestBlockTest, AResponseWrittenAtOnceCostsNoProbe) {
  int probes = 0;
  ModuleRequest request = MakeRequest("GET", "raw");
  // This callback would report the client gone at its first call, so probes == 0 shows a reply
  // written in one go never asks.
  request.client_gone = [&] { return ++probes > 0; };
  Run(request);
  EXPECT_FALSE(call_.client_gone());
  EXPECT_EQ(call_.result(), HSE_STATUS_SUCCESS);
  EXPECT_EQ(probes, 0);
}

TEST_F(RequestBlockTest, BuffersAreReusedWithoutLeftovers) {
  // A 100000-byte reply followed by a short one checks that the reused reply keeps no tail of the
  // earlier body and no earlier fields.
  Run(MakeRequest("GET", "big=100000"));
  EXPECT_EQ(reply_.body.size(), 100000u);
  Run(MakeRequest("GET", "raw"));
  EXPECT_EQ(reply_.body, "GIF89a raw bytes");
  EXPECT_EQ(reply_.fields, "");
}

TEST_F(RequestBlockTest, HandlerRoutesByPath) {
  // No metrics are given to this config, so /metrics is not served here.
  HandlerConfig config{"/cgi-bin", module_->proc()};
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body_part;
  } cases[] = {
      {"GET", "/cgi-bin/Vormel.dll", 200, "GIF89a"},
      {"GET", "/cgi-bin/vormel.DLL", 200, "GIF89a"},
      {"GET", "/", 200, "action=\"/cgi-bin/Vormel.dll?list\""},
      {"GET", "/cgi-bin/", 200, "name=\"pass\""},
      {"HEAD", "/", 200, "type=\"password\""},
      {"POST", "/", 405, "Method Not Allowed"},
      {"GET", "/cgi-bin/Vormel.dll/extra", 404, "Not Found"},
      {"GET", "/CGI-BIN/Vormel.dll", 404, "Not Found"},
      {"GET", "/cgi-binVormel.dll", 404, "Not Found"},
      {"GET", "/cgi-bin/Other.dll", 404, "Not Found"},
      {"GET", "/favicon.ico", 404, "Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // "raw" makes the module answer with the GIF bytes checked for the module routes.
    ModuleRequest request = MakeRequest(c.method, "raw");
    request.path = c.path;
    HandleRequest(config, request, call_, reply_);
    EXPECT_EQ(reply_.status, c.status);
    EXPECT_NE(reply_.body.find(c.body_part), std::string_view::npos) << reply_.body;
  }
}

TEST_F(RequestBlockTest, MetricsOnlyWhenAskedForWithTheModulesFiguresAppended) {
  HostMetrics metrics(1);
  HandlerConfig off{"/cgi-bin", module_->proc()};
  HandlerConfig on{"/cgi-bin", module_->proc(), &metrics};
  ModuleRequest request = MakeRequest("GET", "");
  request.path = "/metrics";

  // Without a metrics pointer /metrics is an unknown path, 404.
  HandleRequest(off, request, call_, reply_);
  EXPECT_EQ(reply_.status, 404);

  HandleRequest(on, request, call_, reply_);
  EXPECT_EQ(reply_.status, 200);
  EXPECT_NE(reply_.fields.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  // No connection was ever opened on this HostMetrics, so the gauge reads 0.
  EXPECT_NE(reply_.body.find("\nvormel_open_connections 0\n"), std::string_view::npos);
  // The module answered its internal metrics request, and its text follows the host's, ended.
  EXPECT_TRUE(reply_.body.ends_with("\nfake_module_up 1\n")) << reply_.body;

  request.method = "POST";
  // The metrics route refuses POST with 405 and names the allowed methods.
  HandleRequest(on, request, call_, reply_);
  EXPECT_EQ(reply_.status, 405);
  EXPECT_NE(reply_.fields.find("Allow: GET, HEAD"), std::string::npos);
}

TEST(RouteTest, RootMount) {
  // With the root mount the module sits at "/Vormel.dll". /metrics needs RouteFor's third argument
  // and matches only without a trailing slash. /healthz is at the root whatever the mount and is
  // not under it.
  EXPECT_EQ(RouteFor("/Vormel.dll", ""), Route::kModule);
  EXPECT_EQ(RouteFor("/", ""), Route::kSignIn);
  EXPECT_EQ(RouteFor("/x", ""), Route::kNotFound);
  EXPECT_EQ(RouteFor("/metrics", ""), Route::kNotFound);
  EXPECT_EQ(RouteFor("/metrics", "", true), Route::kMetrics);
  EXPECT_EQ(RouteFor("/metrics/", "", true), Route::kNotFound);
  EXPECT_EQ(RouteFor("/healthz", "/cgi-bin"), Route::kHealth);
  EXPECT_EQ(RouteFor("/healthz", ""), Route::kHealth);
  EXPECT_EQ(RouteFor("/cgi-bin/healthz", "/cgi-bin"), Route::kNotFound);
  EXPECT_NE(SignInPage("").find("action=\"/Vormel.dll?console\""), std::string::npos);
}

// The form leads to the console; the compatible manager, export and import are the other
// buttons of the same form, after Sign in, so Enter in the password field opens the console.
TEST(RouteTest, SignInPageLeadsToTheConsoleAndOffersTheRest) {
  const std::string page = SignInPage("/cgi-bin");
  const std::size_t form =
      page.find("<form method=\"post\" action=\"/cgi-bin/Vormel.dll?console\">");
  const std::size_t signIn =
      page.find("<button type=\"submit\" class=\"primary\">Sign in</button>");
  const std::size_t manager = page.find(
      "<button type=\"submit\" class=\"quiet\" id=\"manager\" "
      "formaction=\"/cgi-bin/Vormel.dll?list\">");
  const std::size_t exportButton = page.find(
      "<button type=\"submit\" class=\"quiet\" formaction=\"/cgi-bin/Vormel.dll?export\">Export");
  for (std::size_t at : {form, signIn, manager, exportButton})
    ASSERT_NE(at, std::string::npos) << page;
  EXPECT_LT(form, signIn);
  EXPECT_LT(signIn, manager);
  EXPECT_LT(signIn, exportButton);
  // The sign-in button must be the first button inside the form, so pressing Enter in the password
  // field submits through it to the console.
  EXPECT_EQ(page.find("<button", form), signIn);
  // Every field has its label.
  EXPECT_NE(page.find("<label for=\"pass\">Password</label>\n<input type=\"password\" id=\"pass\" "
                      "name=\"pass\""),
            std::string::npos);
  EXPECT_NE(page.find("<label for=\"csvfile\">"), std::string::npos);
  EXPECT_NE(page.find("<input type=\"file\" id=\"csvfile\""), std::string::npos);
  EXPECT_NE(page.find("data-action=\"/cgi-bin/Vormel.dll?import\""), std::string::npos);
  // Nothing outside the page: the look is inline, light and dark, and fits a phone.
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  EXPECT_NE(page.find("@media (prefers-color-scheme:dark)"), std::string::npos);
  // Neither " src=" nor "<link" may appear, so the page loads nothing beyond itself.
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
}

struct HeadCase {
  const char* name;
  int status;
  HeadOptions options;
  const char* expected_tail;  // what follows the Date and Server fields
};

TEST(ResponseHeadTest, HostAddsLengthAndConnection) {
  // The three HeadOptions flags are varied as the case names show. HTTP/1.1 keep-alive needs no
  // Connection field, while 1.0 keep-alive and close each name it. A HEAD reply keeps the 4-byte
  // length of "body", and 204 and 304 carry no Content-Length.
  const HeadCase cases[] = {
      {"keep-alive 1.1", 200, {false, true, false}, "Content-Length: 4\r\n\r\n"},
      {"close", 200, {false, false, false}, "Content-Length: 4\r\nConnection: close\r\n\r\n"},
      {"keep-alive 1.0",
       200,
       {true, true, false},
       "Content-Length: 4\r\nConnection: keep-alive\r\n\r\n"},
      {"HEAD keeps the length", 200, {false, true, true}, "Content-Length: 4\r\n\r\n"},
      {"204 has no length", 204, {false, true, false}, "\r\n"},
      {"304 has no length", 304, {false, true, false}, "\r\n"},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.status = c.status;
    reply.fields = "X-A: 1\r\n";
    reply.SetBody("body");
    std::string head;
    WriteResponseHead(reply, c.options, head);
    // The module's fields come right after the status line, ahead of the host's own Date.
    std::string status_line = "HTTP/1.1 " + std::to_string(c.status) + " " +
                              std::string(ReasonPhrase(c.status)) + "\r\nX-A: 1\r\nDate: ";
    EXPECT_EQ(head.substr(0, status_line.size()), status_line);
    // VORMEL_HOST_VERSION is joined to the literals at compile time, so it must be a string
    // literal.
    std::string server = "Server: Vormel/" VORMEL_HOST_VERSION "\r\n";
    std::size_t after_server = head.find(server);
    ASSERT_NE(after_server, std::string::npos) << head;
    EXPECT_EQ(head.substr(after_server + server.size()), c.expected_tail);
  }
}

TEST(ResponseHeadTest, ModuleDateAndServerAreKept) {
  Reply reply;
  reply.reason = "Fine";
  reply.fields = "Date: yesterday\r\nServer: other\r\n";
  reply.has_date = true;
  reply.has_server = true;
  std::string head;
  // has_date and has_server stop the host from adding its own Date and Server. A default Reply is
  // 200 with an empty body, hence "Content-Length: 0".
  WriteResponseHead(reply, HeadOptions{}, head);
  EXPECT_EQ(head,
            "HTTP/1.1 200 Fine\r\nDate: yesterday\r\nServer: other\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vormel
