/*
 * Drives ExtensionServer end to end through a FakeRequest: each FrameTest builds a fresh
 * RecordingServer, passes the fake's control block to HttpExtensionProc, and checks the status
 * code, the header sends and the writes the fake recorded. RecordingServer's handlers only store
 * which command ran and the decoded values it got, so one expectation covers both command
 * selection and parameter binding. The parameterized suites walk request texts through to a
 * handler or to the 400, 501, 413, 500 or 204 answers, and check what is sent from a handler's
 * output. The remaining tests check helpers on their own: DecodeValue, FormatStatusLine,
 * HtmlStream growth, BuildParamInfo and BindParameters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/extension_server.h"
#include "tests/support/fake_request.h"

namespace vormel {
namespace {

using testing::FakeRequest;

// A server with a command table of its own, recording what each handler received.
class RecordingServer : public ExtensionServer {
 public:
  // Built with '&', the character every query below uses after a command name and between
  // parameters.
  RecordingServer() : ExtensionServer('&') {}

  // A handler gets the context, then one decoded text for each declared parameter in declared
  // order; Record overwrites the last call, so after a run `called` names only the most recent
  // handler.
  void Counter(RequestContext&, const char* p) { Record("Counter", {p}); }
  void List(RequestContext&, const char* pass) { Record("List", {pass}); }
  // The whole decoded values, past any NUL that %00 gave.
  void Command(RequestContext& context, const char* type, const char* name, const char* desc,
               const char* pass) {
    // WholeValue keeps the full decoded length, so "a%00" arrives as two bytes rather than
    // stopping at the NUL as the char pointer would (see the last SelectionCase).
    Record("Command",
           {std::string(context.WholeValue(type)), std::string(context.WholeValue(name)),
            std::string(context.WholeValue(desc)), std::string(context.WholeValue(pass))});
  }
  // Two optional parameters behind a required one.
  void Range(RequestContext& context, const char* name, const char* from, const char* to) {
    // The fourth value is the length of `to`: "0" when it was left out shows an omitted optional
    // arrives as a real empty text, not a null.
    Record("Range", {name, from, to, std::to_string(context.WholeValue(to).size())});
  }
  // Both may be left out; a left-out one arrives as an empty text.
  void Import(RequestContext&, const char* pass, const char* csv) { Record("Import", {pass, csv}); }
  // Writes nothing: SendTest expects a 200 status line with no header text and no writes at all.
  void Nothing(RequestContext&, const char*) {}
  // Writing body text alone still makes the frame send a 200 status line, then "\r\n" to end the
  // headers, then the text.
  void Text(RequestContext& context, const char*) { context << "page text"; }
  // A header added before StartHtmlContent comes first in the header text, ahead of the
  // Content-Type line that the HTML content adds.
  void Headed(RequestContext& context, const char*) {
    AddResponseHeader(context, "X-One: 1\r\n");
    StartHtmlContent(context);
    WriteHtmlTitle(context);
    context << "hello";
    EndHtmlContent(context);
  }
  // Clearing sendHeaders suppresses all output: no header send and no writes, even though text was
  // streamed.
  void Raw(RequestContext& context, const char*) {
    context.sendHeaders = false;
    context << "never sent";
  }
  // The partial text is not sent; the frame catches the exception and answers with its own 500
  // page instead.
  void Throw(RequestContext& context, const char*) {
    context << "partial";
    throw std::runtime_error("handler failed");
  }

  // HttpExtensionProc selects from this table, so only the ten entries below can be run.
  const CommandTable* GetCommandTable() const override { return &table_; }

  std::string called;
  std::vector<std::string> values;

 private:
  // Takes `got` by value and moves it in, replacing any values from an earlier run.
  void Record(const char* name, std::vector<std::string> got) {
    called = name;
    values = std::move(got);
  }

  // Defined after the class, where the member functions can be named by the entry macros.
  static CommandEntry entries_[];
  static const CommandTable table_;
};

VORMEL_CHECK_COMMAND(RecordingServer, Command, "type name desc pass");
VORMEL_CHECK_COMMAND(RecordingServer, Range, "name from? to?");
// Each declaration lists parameter names in binding order; a trailing '?' marks an optional name,
// and optional names must come last (ParamInfoTest checks both rules).
CommandEntry RecordingServer::entries_[] = {
    VORMEL_COMMAND(RecordingServer, Counter, "p"),
    VORMEL_COMMAND(RecordingServer, List, "pass"),
    VORMEL_COMMAND(RecordingServer, Command, "type name desc pass"),
    VORMEL_COMMAND(RecordingServer, Range, "name from? to?"),
    VORMEL_COMMAND(RecordingServer, Import, "pass? csv?"),
    VORMEL_COMMAND(RecordingServer, Nothing, "x"),
    VORMEL_COMMAND(RecordingServer, Text, "x"),
    VORMEL_COMMAND(RecordingServer, Headed, "x"),
    VORMEL_COMMAND(RecordingServer, Raw, "x"),
    VORMEL_COMMAND(RecordingServer, Throw, "x"),
};
// No chained table, so a name outside these ten entries selects nothing and gets 501.
const CommandTable RecordingServer::table_{entries_, nullptr};

// Fixed error-page texts; the part shown after "Request: " or inside <b> is the escaped request
// text.
const std::string kBadRequestHead =
    "<HEAD><TITLE>HTTP Error 400</TITLE></HEAD><BODY><H1>BAD REQUEST</H1><P>Your client sent a "
    "request that this server didn't understand.<br>Request: ";
const std::string kNotImplementedHead =
    "<HEAD><TITLE>HTTP Error 501</TITLE></HEAD><BODY><H1>NOT IMPLEMENTED</H1>The server is "
    "unable to perform the method <b>";
const std::string kNotImplementedTail = "</b> at this time.</BODY>\r\n</body></html>";

// The 400 page ends straight after the shown text, while the 501 page closes its sentence and body
// first.
std::string BadRequestPage(const std::string& shown) {
  return kBadRequestHead + shown + "\r\n</body></html>";
}
std::string NotImplementedPage(const std::string& shown) {
  return kNotImplementedHead + shown + kNotImplementedTail;
}

class FrameTest : public ::testing::Test {
 protected:
  // Returns HSE_STATUS_SUCCESS or HSE_STATUS_ERROR as the frame decided; the HTTP status is read
  // from the block afterwards.
  DWORD Run(FakeRequest& request) { return server_.HttpExtensionProc(request.block()); }
  RecordingServer server_;
};

struct SelectionCase {
  const char* query;
  const char* command;  // empty: no handler runs
  std::vector<std::string> values;
  DWORD status;
  // For 400 the shown text is the command part before the first separator ("counter" from
  // "counter?p=lit=5&&"); for 501 it is the whole request text.
  const char* page;  // for errors: the text shown in the page
};

class SelectionTest : public FrameTest, public ::testing::WithParamInterface<SelectionCase> {};

// On success only the bound values are compared; on an error exactly one header send with a
// Content-Type line and exactly two writes are required, the blank line ending the headers and
// then the page.
TEST_P(SelectionTest, SelectsBindsAndAnswers) {
  const SelectionCase& c = GetParam();
  FakeRequest request("GET", c.query);
  DWORD result = Run(request);
  EXPECT_EQ(server_.called, c.command);
  EXPECT_EQ(request.block()->dwHttpStatusCode, c.status);
  if (c.status == 200) {
    EXPECT_EQ(result, HSE_STATUS_SUCCESS);
    EXPECT_EQ(server_.values, c.values);
    return;
  }
  EXPECT_EQ(result, HSE_STATUS_ERROR);
  ASSERT_EQ(request.headerSends.size(), 1u);
  EXPECT_EQ(request.headerSends[0].header, "Content-Type: text/html\r\n");
  ASSERT_EQ(request.writes.size(), 2u);
  EXPECT_EQ(request.writes[0], "\r\n");
  EXPECT_EQ(request.writes[1],
            c.status == 400 ? BadRequestPage(c.page) : NotImplementedPage(c.page));
}

// What "se+cret" decodes to, '+' becoming a space.
const std::string kPw = "se cret";

// Names and parameter names match without regard to case ("COUNTER", "P=lit=5"); positional values
// bind in declared order; a single trailing '&' is ignored but "&&" is an error; duplicates,
// unknown names, missing required values, and positional values after a named one are all 400. For
// example "Command?pass=x&add&a&b" names pass first, so the later positional values are refused.
INSTANTIATE_TEST_SUITE_P(
    Queries, SelectionTest,
    ::testing::Values(
        SelectionCase{"counter?p=df=sample,dd=a", "Counter", {"df=sample,dd=a"}, 200, ""},
        SelectionCase{"MfcISAPICommand=Counter&p=lit=5", "Counter", {"lit=5"}, 200, ""},
        SelectionCase{"mfcisapicommand=counter&p=lit=5", "Counter", {"lit=5"}, 200, ""},
        SelectionCase{"counter?P=lit=5", "Counter", {"lit=5"}, 200, ""},
        SelectionCase{"COUNTER&p=lit=5", "Counter", {"lit=5"}, 200, ""},
        SelectionCase{"Counter?12", "Counter", {"12"}, 200, ""},
        SelectionCase{"counter?p=lit=5&", "Counter", {"lit=5"}, 200, ""},
        SelectionCase{"counter?p=a+b%20c%2b", "Counter", {"a b c+"}, 200, ""},
        SelectionCase{"counter?p=", "Counter", {""}, 200, ""},
        SelectionCase{"List?pass=", "List", {""}, 200, ""},
        SelectionCase{"Command?add&a&&b&se+cret", "Command", {"add", "a", "b", kPw}, 200, ""},
        SelectionCase{"Command?pass=se+cret&type=add&name=a&desc=b",
                      "Command",
                      {"add", "a", "b", kPw},
                      200,
                      ""},
        SelectionCase{"List   \r\n", "", {}, 400, "List"},
        SelectionCase{"List", "", {}, 400, "List"}, SelectionCase{"List?", "", {}, 400, "List"},
        SelectionCase{"Command?name=x", "", {}, 400, "Command"},
        SelectionCase{"counter?p=lit=5&&", "", {}, 400, "counter"},
        SelectionCase{"counter?p=lit=5&p=lit=6", "", {}, 400, "counter"},
        SelectionCase{"Command?pass=x&add&a&b", "", {}, 400, "Command"},
        SelectionCase{"Command?type=add&nom=a&desc=b&pass=x", "", {}, 400, "Command"},
        SelectionCase{"Command?type=add&name=a&desc=b", "", {}, 400, "Command"},
        SelectionCase{"counter?x=1", "", {}, 400, "counter"},
        // Optional parameters: left out they are empty, given they bind as any other; the rules
        // of names and counts still hold.
        SelectionCase{"Import", "Import", {"", ""}, 200, ""},
        SelectionCase{"Import?", "Import", {"", ""}, 200, ""},
        SelectionCase{"Import?csv=a,1", "Import", {"", "a,1"}, 200, ""},
        SelectionCase{"Import?x", "Import", {"x", ""}, 200, ""},
        SelectionCase{"Import?pass=x&pass=y", "", {}, 400, "Import"},
        SelectionCase{"Import?pass=x&file=y", "", {}, 400, "Import"},
        SelectionCase{"Import?a&b&c", "", {}, 400, "Import"},
        SelectionCase{"p=lit=5", "", {}, 501, "p=lit=5"},
        SelectionCase{"Report?x=1", "", {}, 501, "Report?x=1"}, SelectionCase{"", "", {}, 501, ""},
        SelectionCase{"MfcISAPICommand=Report", "", {}, 501, "MfcISAPICommand=Report"},
        // Request text reaches the page escaped.
        SelectionCase{"<script>alert('x')</script>",
                      "",
                      {},
                      501,
                      "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        SelectionCase{"List?\"&<b>", "", {}, 400, "List"},
        // Optional parameters (declared "from?" and "to?") may be left out, by name or by
        // position, and arrive empty; the required one may not.
        SelectionCase{"Range?name=a", "Range", {"a", "", "", "0"}, 200, ""},
        SelectionCase{"Range?to=9&name=a", "Range", {"a", "", "9", "1"}, 200, ""},
        SelectionCase{"Range?a&1", "Range", {"a", "1", "", "0"}, 200, ""},
        SelectionCase{"Range?a&1&2", "Range", {"a", "1", "2", "1"}, 200, ""},
        SelectionCase{"Range?from=1", "", {}, 400, "Range"},
        SelectionCase{"Range?name=a&from=1&from=2", "", {}, 400, "Range"},
        SelectionCase{"Range?a&1&2&3", "", {}, 400, "Range"},
        SelectionCase{"Range?name=a&days=1", "", {}, 400, "Range"},
        // A handler that takes a file's text sees all of it, NULs included.
        SelectionCase{"Command?a%00&b&%00&pass=p%00q",
                      "Command",
                      {std::string("a\0", 2), "b", std::string(1, '\0'), std::string("p\0q", 3)},
                      200,
                      ""}));

// DecodeValue decodes in place: '+' becomes a space and %hh a byte. A '%' not followed by two hex
// digits becomes '?', swallowing the next character and, if that one was hex, one more: "%G4"
// gives "?4", "%4G" gives "?", "%zz9" gives "?z9", "100%" gives "100?".
TEST(DecodeValueTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b%20c%2b", "a b c+"}, {"%4G", "?"}, {"%G4", "?4"},
      {"100%", "100?"},         {"%4", "?"},  {"%41%62", "Ab"},
      {"%zz9", "?z9"},          {"", ""},     {"x=y=z", "x=y=z"},
      {"%81%40", "\x81\x40"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // Starts at 99 so each case shows the length is always written, including 0 for an empty
    // input.
    std::size_t length = 99;
    EXPECT_STREQ(DecodeValue(text.data(), &length), c.out) << c.in;
    EXPECT_EQ(length, std::strlen(c.out)) << c.in;
  }
  // The returned C string stops at the first NUL, so only the length reaches "b" and the '?' from
  // the trailing "%2": four bytes in all.
  std::string nul = "a%00b%2";
  std::size_t length = 0;
  DecodeValue(nul.data(), &length);
  EXPECT_EQ(std::string(nul.data(), length), std::string("a\0b?", 4))
      << "the length counts past a NUL";
}

// Codes without a known reason phrase (0, 999) fall back to "200 OK"; 302 is worded "Moved
// Temporarily".
TEST(FormatStatusLineTest, Table) {
  struct Case {
    DWORD code;
    const char* line;
  } cases[] = {{200, "200 OK"},
               {204, "204 No Content"},
               {0, "200 OK"},
               {302, "302 Moved Temporarily"},
               {404, "404 Not Found"},
               {999, "200 OK"},
               {501, "501 Not Implemented"},
               {503, "503 Service Unavailable"},
               {429, "429 Too Many Requests"}};
  for (const Case& c : cases) {
    char line[64];
    FormatStatusLine(c.code, line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

// Capacity starts at 4096 and grows to a whole multiple of it: 4097 bytes give 8192 and 12288 give
// exactly 12288. A zero-length write leaves the length unchanged.
TEST(HtmlStreamTest, GrowsInStepsAndDetaches) {
  struct Case {
    std::uint32_t writes;
    std::uint32_t capacityBefore;
    std::uint32_t capacityAfterDetach;
  } cases[] = {{1, 4096, 4096},
               {4095, 4096, 4096},
               {4096, 4096, 8192},
               {4097, 8192, 8192},
               {12288, 12288, 16384}};
  for (const Case& c : cases) {
    HtmlStream stream(4096);
    std::string bytes(c.writes, 'x');
    stream.Write(bytes.data(), c.writes);
    EXPECT_EQ(stream.capacity(), c.capacityBefore) << c.writes;
    EXPECT_EQ(stream.length(), c.writes);
    stream.Write("", 0);
    EXPECT_EQ(stream.length(), c.writes);
    stream.Detach();
  }
  HtmlStream stream(4096);
  // With nothing written Detach returns null, and the stream can still be written afterwards.
  EXPECT_EQ(stream.Detach(), nullptr);
  stream << "abc";
  // Reset empties the stream but keeps its 4096-byte capacity.
  stream.Reset();
  EXPECT_EQ(stream.length(), 0u);
  EXPECT_EQ(stream.capacity(), 4096u);
  stream << "xy";
  // Detach hands over the NUL-terminated text and leaves the stream with no buffer, capacity 0 and
  // a null data pointer.
  DetachedBuffer out = stream.Detach();
  EXPECT_STREQ(out.get(), "xy");
  EXPECT_EQ(stream.capacity(), 0u);
  EXPECT_EQ(stream.data(), nullptr);
}

// A page filled to exactly 4096 bytes still gets its terminating NUL at index 4096 when detached,
// so Detach must provide a byte beyond the written length.
TEST(HtmlStreamTest, ExactPageGrowsWhenDetached) {
  HtmlStream stream(4096);
  std::string bytes(4096, 'y');
  stream.Write(bytes.data(), 4096);
  EXPECT_EQ(stream.capacity(), 4096u);
  DetachedBuffer out = stream.Detach();
  EXPECT_EQ(out.get()[4096], '\0');
}

// Trailing spaces, CR and LF are cut from the query string in place, but never its first
// character: "   " leaves " " and "\r\n" leaves "\r". The last request shows the trimmed value
// binds as "x".
TEST_F(FrameTest, TrimsRequestTextButKeepsFirstCharacter) {
  struct Case {
    const char* query;
    const char* remaining;
  } cases[] = {{"   ", " "}, {"counter?p=x \r\n \n", "counter"}, {"\r\n", "\r"}};
  for (const Case& c : cases) {
    FakeRequest request("GET", c.query);
    Run(request);
    EXPECT_STREQ(request.block()->lpszQueryString, c.remaining) << c.query;
  }
  FakeRequest request("GET", "counter?p=x  \r\n");
  Run(request);
  EXPECT_EQ(server_.values, std::vector<std::string>{"x"});
}

// The query string names the command and the body holds all parameters; more than ten reads show
// the body is gathered piece by piece before one dispatch, and the trailing "\r\n" does not reach
// `type`.
TEST_F(FrameTest, PostBodyArrivesInPiecesAndIsDispatchedOnce) {
  std::string body = "name=a&desc=b&pass=" + std::string(300, 'p') + "&type=add\r\n";
  FakeRequest request("POST", "command", body, 10, 13);
  EXPECT_EQ(Run(request), HSE_STATUS_SUCCESS);
  EXPECT_EQ(server_.called, "Command");
  EXPECT_EQ(server_.values, (std::vector<std::string>{"add", "a", "b", std::string(300, 'p')}));
  EXPECT_GT(request.readCalls, 10);
}

// The method is matched without regard to case, and the keyword form in the body selects Counter
// over the "command" path text.
TEST_F(FrameTest, PostBodyKeywordFormWinsOverQueryString) {
  FakeRequest request("post", "command", "MfcISAPICommand=Counter&p=lit=5");
  Run(request);
  EXPECT_EQ(server_.called, "Counter");
  EXPECT_EQ(server_.values, std::vector<std::string>{"lit=5"});
}

// An empty body binds no parameters, so List's required `pass` is missing and the page shows the
// command text "list".
TEST_F(FrameTest, EmptyPostBodyIsMissingParameters) {
  FakeRequest request("POST", "list", "");
  EXPECT_EQ(Run(request), HSE_STATUS_ERROR);
  EXPECT_EQ(request.block()->dwHttpStatusCode, 400u);
  EXPECT_EQ(request.writes.at(1), BadRequestPage("list"));
}

// The first request gets 501: the empty command text selects nothing and "name=a" has no
// separator-free command name. When reading the body fails there is no request text, so the 400
// page shows the path info instead.
TEST_F(FrameTest, BadRequestPageFallsBackToPathInfo) {
  FakeRequest request("POST", "", "name=a");
  Run(request);
  // No command text and no command in the body: nothing selected.
  EXPECT_EQ(request.block()->dwHttpStatusCode, 501u);
  FakeRequest unreadable("POST", "", "abcdef", 0);
  unreadable.failRead = true;
  EXPECT_EQ(Run(unreadable), HSE_STATUS_ERROR);
  EXPECT_EQ(unreadable.block()->dwHttpStatusCode, 400u);
  EXPECT_EQ(StatusOf(unreadable), "400 Bad Request");
  EXPECT_EQ(unreadable.writes.at(1), BadRequestPage("/Vormel.dll"));
  EXPECT_EQ(server_.called, "");
}

// An announced length above kMaxRequestBody is refused with 413 before any read and before any
// handler.
TEST_F(FrameTest, OversizedBodyIsRefusedUnread) {
  FakeRequest request("POST", "command", std::string(kMaxRequestBody + 1, 'a'), 0);
  EXPECT_EQ(Run(request), HSE_STATUS_ERROR);
  EXPECT_EQ(request.readCalls, 0);
  EXPECT_EQ(StatusOf(request), "413 Request Entity Too Large");
  EXPECT_NE(request.writes.at(1).find("REQUEST ENTITY TOO LARGE"), std::string::npos);
  EXPECT_EQ(server_.called, "");
}

// With kUnknownBodyLength the body is read until it ends; "pass=" plus kMaxRequestBody bytes
// passes the bound, so the big request gets 413 and no handler runs.
TEST_F(FrameTest, UnannouncedBodyIsReadUntilEndWithinBound) {
  FakeRequest small("POST", "list", "pass=abc", 0, 3);
  small.block()->cbTotalBytes = kUnknownBodyLength;
  EXPECT_EQ(Run(small), HSE_STATUS_SUCCESS);
  EXPECT_EQ(server_.values, std::vector<std::string>{"abc"});

  // Both requests share one server, so `called` is cleared to show the refused one ran nothing.
  server_.called.clear();
  FakeRequest big("POST", "list", "pass=" + std::string(kMaxRequestBody, 'a'), 0, 4096);
  big.block()->cbTotalBytes = kUnknownBodyLength;
  EXPECT_EQ(Run(big), HSE_STATUS_ERROR);
  EXPECT_EQ(StatusOf(big), "413 Request Entity Too Large");
  EXPECT_EQ(server_.called, "");
}

// Any method other than GET or POST gets 501 without running a handler, and the method appears in
// the page escaped.
TEST_F(FrameTest, ForeignMethodsGetNotImplementedNamingTheMethod) {
  for (const char* method : {"HEAD", "PUT", "DELETE", "<x>"}) {
    FakeRequest request(method, "counter?p=lit=5");
    EXPECT_EQ(Run(request), HSE_STATUS_ERROR);
    EXPECT_EQ(request.block()->dwHttpStatusCode, 501u);
    EXPECT_EQ(StatusOf(request), "501 Not Implemented");
    std::string shown = std::string(method) == "<x>" ? "&lt;x&gt;" : method;
    EXPECT_EQ(request.writes.at(1), NotImplementedPage(shown));
  }
  EXPECT_EQ(server_.called, "");
}

// A null `status` means no header send is expected at all; `hadHeader` says whether header text
// came with the status line.
struct SendCase {
  const char* query;
  const char* status;
  bool hadHeader;
  const char* header;
  std::vector<std::string> writes;
  DWORD result;
};

class SendTest : public FrameTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, SendsWhatTheHandlerLeft) {
  const SendCase& c = GetParam();
  FakeRequest request("GET", c.query);
  EXPECT_EQ(Run(request), c.result);
  if (c.status == nullptr) {
    EXPECT_TRUE(request.headerSends.empty());
  } else {
    ASSERT_EQ(request.headerSends.size(), 1u);
    EXPECT_EQ(request.headerSends[0].statusLine, c.status);
    EXPECT_EQ(request.headerSends[0].hadHeader, c.hadHeader);
    EXPECT_EQ(request.headerSends[0].header, c.header);
  }
  EXPECT_EQ(request.writes, c.writes);
}

// Each case runs one RecordingServer handler with a throwaway "1" for its single parameter "x".
INSTANTIATE_TEST_SUITE_P(
    Handlers, SendTest,
    ::testing::Values(
        SendCase{"Nothing?1", "200 OK", false, "", {}, HSE_STATUS_SUCCESS},
        SendCase{"Text?1", "200 OK", true, "", {"\r\n", "page text"}, HSE_STATUS_SUCCESS},
        SendCase{"Headed?1",
                 "200 OK",
                 true,
                 "X-One: 1\r\nContent-Type: text/html\r\n",
                 {"\r\n",
                  "<html><head><title>Default MFC Web Server Extension</title></head><body>"
                  "hello</body></html>"},
                 HSE_STATUS_SUCCESS},
        SendCase{"Raw?1", nullptr, false, "", {}, HSE_STATUS_SUCCESS},
        SendCase{"Throw?1",
                 "500 Internal Server Error",
                 true,
                 "Content-Type: text/html\r\n",
                 {"\r\n",
                  "<HEAD><TITLE>HTTP Error 500</TITLE></HEAD><BODY><H1>SERVER ERROR</H1>The "
                  "server encountered an internal error or misconfiguration and was unable to "
                  "complete your request.</BODY>\r\n</body></html>"},
                 HSE_STATUS_ERROR}));

// A header send failing with WSAECONNRESET keeps status 200 and success, and both writes are still
// made; any other error gives 500, no writes and HSE_STATUS_ERROR.
TEST_F(FrameTest, HeaderSendFailures) {
  struct Case {
    DWORD error;
    std::size_t writes;
    DWORD status;
    DWORD result;
  } cases[] = {{WSAECONNRESET, 2, 200, HSE_STATUS_SUCCESS}, {5, 0, 500, HSE_STATUS_ERROR}};
  for (const Case& c : cases) {
    FakeRequest request("GET", "Text?1");
    request.failHeaderSend = true;
    request.headerSendError = c.error;
    EXPECT_EQ(Run(request), c.result) << c.error;
    EXPECT_EQ(request.writes.size(), c.writes) << c.error;
    EXPECT_EQ(request.block()->dwHttpStatusCode, c.status) << c.error;
  }
}

// The write numbered `failing` fails, so one write is recorded for 0 and two for 1, after which
// nothing more is sent and the status becomes 500.
TEST_F(FrameTest, WriteFailuresEndSending) {
  for (int failing : {0, 1}) {
    FakeRequest request("GET", "Text?1");
    request.failWriteNumber = failing;
    EXPECT_EQ(Run(request), HSE_STATUS_ERROR);
    EXPECT_EQ(request.writes.size(), static_cast<std::size_t>(failing + 1));
    EXPECT_EQ(request.block()->dwHttpStatusCode, 500u);
  }
}

// A server whose CreateStream yields no stream cannot hold handler output.
class NoStreamServer : public RecordingServer {
 public:
  std::unique_ptr<HtmlStream> CreateStream() override { return nullptr; }
};

// Without a stream no handler runs; the frame sends "204 No Content" alone with no header text and
// no writes, and still returns HSE_STATUS_ERROR.
TEST(NoStreamTest, AnswersNoContentWithStatusLineAlone) {
  NoStreamServer server;
  FakeRequest request("GET", "counter?p=1");
  EXPECT_EQ(server.HttpExtensionProc(request.block()), HSE_STATUS_ERROR);
  EXPECT_EQ(request.block()->dwHttpStatusCode, 204u);
  ASSERT_EQ(request.headerSends.size(), 1u);
  EXPECT_EQ(request.headerSends[0].statusLine, "204 No Content");
  EXPECT_FALSE(request.headerSends[0].hadHeader);
  EXPECT_TRUE(request.writes.empty());
  EXPECT_EQ(server.called, "");
}

// Names are split on any run of spaces; `required` counts the names before the first optional one.
// Nine names are refused, and CountDeclaredNames can run at compile time.
TEST(ParamInfoTest, BuildsFromDeclaration) {
  ParamInfo info;
  ASSERT_TRUE(BuildParamInfo("  type name  desc pass ", info));
  ASSERT_EQ(info.count, 4u);
  EXPECT_EQ(info.names[0], "type");
  EXPECT_EQ(info.names[3], "pass");
  EXPECT_EQ(info.required, 4u);
  ASSERT_TRUE(BuildParamInfo("name days? history?", info));
  ASSERT_EQ(info.count, 3u);
  EXPECT_EQ(info.names[1], "days");
  EXPECT_EQ(info.names[2], "history");
  EXPECT_EQ(info.required, 1u);
  // Positions bind in declared order, so a required name may not follow an optional one.
  EXPECT_FALSE(BuildParamInfo("days? name", info));
  // The lone "?" counts as a second required name, so required is 2 and only csv is optional.
  ASSERT_TRUE(BuildParamInfo("pass ? csv?", info));
  ASSERT_EQ(info.count, 3u);
  EXPECT_EQ(info.names[1], "?");  // a lone '?' is a name, not a mark
  EXPECT_EQ(info.names[2], "csv");
  EXPECT_EQ(info.required, 2u);
  // Optional names come last: positional values would otherwise be ambiguous.
  EXPECT_FALSE(BuildParamInfo("csv? pass", info));
  EXPECT_FALSE(BuildParamInfo("a b c d e f g h i", info));
  static_assert(CountDeclaredNames(" type name desc pass") == 4);
  static_assert(CountDeclaredNames("pass? csv?") == 2);
}

// BindParameters reports BadParamCount when the required `name` is missing, including when there
// is no text at all, and BadParam for an unknown name.
TEST(ParamInfoTest, OptionalNamesFollowTheRequiredAndBindEmptyWhenLeftOut) {
  ParamInfo info;
  ASSERT_TRUE(BuildParamInfo("name q? sort?", info));
  ASSERT_EQ(info.count, 3u);
  EXPECT_EQ(info.required, 1u);
  EXPECT_EQ(info.names[1], "q");
  EXPECT_FALSE(BuildParamInfo("q? name", info));
  static_assert(CountDeclaredNames("name q? sort?") == 3);

  ASSERT_TRUE(BuildParamInfo("name q? sort?", info));
  struct Case {
    const char* text;  // null: no parameter text at all
    DispatchResult result;
    const char* name;
    const char* q;
    const char* sort;
  };
  const Case cases[] = {
      {"name=a&sort=-v", DispatchResult::Ok, "a", "", "-v"},
      {"sort=x&name=b&q=c%20d", DispatchResult::Ok, "b", "c d", "x"},
      {"a", DispatchResult::Ok, "a", "", ""},
      {"q=only", DispatchResult::BadParamCount, nullptr, nullptr, nullptr},
      {nullptr, DispatchResult::BadParamCount, nullptr, nullptr, nullptr},
      {"name=a&other=1", DispatchResult::BadParam, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
    std::string text = c.text != nullptr ? c.text : "";
    // Zeroed first, so the STREQ checks below prove left-out optionals are filled with empty texts
    // rather than left null.
    char* values[kMaxParameters] = {};
    std::size_t lengths[kMaxParameters] = {};
    ASSERT_EQ(BindParameters(c.text != nullptr ? text.data() : nullptr, info, '&', values, lengths),
              c.result);
    if (c.result != DispatchResult::Ok) continue;
    EXPECT_STREQ(values[0], c.name);
    EXPECT_STREQ(values[1], c.q);
    EXPECT_STREQ(values[2], c.sort);
    // The length of q is 3 for "c%20d", as decoding turns it into "c d".
    EXPECT_EQ(lengths[1], std::strlen(c.q));
  }
}

}  // namespace
}  // namespace vormel
