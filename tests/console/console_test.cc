// The console's pieces: its changes over the in-memory backend (what each hands the store, and
// the refusals the compatible manager would have made silently), its sessions, the upload
// reader, and the list page's search, sorting and escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/actions.h"
#include "console/form_text.h"
#include "console/pages.h"
#include "console/session.h"
#include "exchange/day_date.h"
#include "tests/manager/fake_store_fixture.h"

namespace vormel::testing {
namespace {

// Tests drive the console's changes (AddCounter, ResetCounter, DeleteCounter, ImportFile) against
// a store started from an INI text, then read the counter section back to see what each change
// left behind. The table tests call Start(kIni) again for every case, so one case's change cannot
// leak into the next. The page builders AppendListPage and AppendCounterPage are checked by
// searching the HTML they append for fixed fragments, with a ConsoleView choosing the sort,
// search, counter and result shown. Sessions, the cookie helpers and the upload reader are tested
// on their own, without a store.
constexpr char kIni[] =
    "[global]\r\npass=pw\r\n[counter]\r\nalpha=5\r\nbeta=70\r\n"
    "[desc]\r\nalpha=First one,2024/01/02\r\nbeta=<b>bold</b>,2024/03/04\r\n";

// Every test starts from kIni: alpha at 5 and beta at 70, with beta's description holding a <b>
// tag that the list page has to escape.
class ConsoleActionTest : public FakeManagerTest {
 protected:
  void SetUp() override { Start(kIni); }
  // The store held by the server under test; this is the one the console functions are handed.
  CounterStore& store() { return server_->store(); }
};

// One row of the add table: the typed name and description, whether a refusal is expected, a piece
// of the message text, and the counter section expected afterwards as name=value; pairs.
struct AddCase {
  const char* label;
  std::string name, desc;
  bool error;
  std::string says;      // a part of the sentence
  std::string counters;  // the fake's counter section afterwards
};

TEST_F(ConsoleActionTest, AddRefusesWhatTheManagerWouldChangeSilently) {
  // The section as kIni leaves it: each refused case expects it unchanged, and each accepted case
  // expects the new name appended with the value 0.
  const std::string before = "alpha=5;beta=70;";
  // The name limit is 64 bytes (64 n's are taken, 65 refused), and a description is held to 64 as
  // well; blanks anywhere in a name, including the two-byte one, quotes, control bytes, &, a comma
  // or leading blank in a description, and an existing name are all refused.
  const AddCase cases[] = {
      {"plain", "gamma", "Third", false, "Counter gamma added.", before + "gamma=0;"},
      {"no description", "delta", "", false, "added", before + "delta=0;"},
      {"empty name", "", "x", true, "Enter a name", before},
      {"blank inside", "my page", "x", true, "cannot hold a blank", before},
      {"leading blank", " lead", "x", true, "cannot hold a blank", before},
      {"ideographic space",
       "a\x81\x40"
       "b",
       "x", true, "cannot hold a blank", before},
      {"65 bytes", std::string(65, 'n'), "x", true, "at most 64 bytes", before},
      {"64 bytes", std::string(64, 'n'), "", false, "added", before + std::string(64, 'n') + "=0;"},
      {"refused byte", "a&b", "x", true, "cannot hold control characters", before},
      {"quote", "a\"b", "x", true, "quotes", before},
      {"control byte", "a\tb", "x", true, "control", before},
      {"NUL inside", std::string("a\0b", 3), "x", true, "control", before},
      {"comma in description", "eps", "a,b", true, "comma", before},
      {"description leading blank", "eps", " x", true, "begin with a blank", before},
      {"description 65 bytes", "eps", std::string(65, 'd'), true, "at most 64", before},
      {"exists", "alpha", "x", true, "already exists", before},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.label);
    Start(kIni);
    // The NUL case is a three-byte std::string, so it is only refused if AddCounter reads the
    // whole length rather than stopping at the zero byte.
    const ConsoleResult result = AddCounter(store(), c.name, c.desc);
    EXPECT_EQ(result.error, c.error) << result.text;
    // Only the quoted piece of the sentence has to appear, so the wording around it may change
    // without breaking the table.
    EXPECT_NE(result.text.find(c.says), std::string::npos) << result.text;
    EXPECT_EQ(Section("counter"), c.counters);
  }
  // A fresh start, then a plain add: the stored description is the typed text, a comma, and
  // kFixedDate from the fixture.
  Start(kIni);
  ASSERT_FALSE(AddCounter(store(), "gamma", "Third").error);
  EXPECT_EQ(fake_->Description("gamma"), std::string("Third,") + kFixedDate);
}

TEST_F(ConsoleActionTest, ResetTakesOnlyAWhole32BitNumber) {
  // stored is alpha's value afterwards; every refused value leaves it at kIni's 5.
  struct Case {
    std::string value;
    bool error;
    std::optional<std::int64_t> stored;  // alpha afterwards
  };
  // Accepted values span the signed 32-bit range with surrounding blanks trimmed (" 42 " gives
  // 42); one past the top, a leading plus, a decimal point, trailing letters and empty text are
  // refused.
  const Case cases[] = {
      {"0", false, 0},
      {"1500", false, 1500},
      {" 42 ", false, 42},
      {"-7", false, -7},
      {"2147483647", false, 2147483647},
      {"-2147483648", false, -2147483648LL},
      {"2147483648", true, 5},
      {"99999999999", true, 5},
      {"abc", true, 5},
      {"12x", true, 5},
      {"", true, 5},
      {"+3", true, 5},
      {"1.5", true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value '" + c.value + "'");
    Start(kIni);
    const ConsoleResult result = ResetCounter(store(), "alpha", c.value);
    EXPECT_EQ(result.error, c.error) << result.text;
    if (c.error) {
      EXPECT_NE(result.text.find("whole number"), std::string::npos) << result.text;
      // The refusal belongs to the value field and keeps what was typed for it.
      EXPECT_EQ(result.field, "reset-value");
      EXPECT_EQ(result.typed, c.value);
    } else {
      EXPECT_EQ(result.field, "");
    }
    // beta is checked every time, so a reset of alpha is shown to leave other counters alone.
    EXPECT_EQ(fake_->Stored("alpha"), c.stored);
    EXPECT_EQ(fake_->Stored("beta"), 70);
  }
  // This runs on the store left by the last table case, where alpha is still 5 after "1.5" was
  // refused.
  const ConsoleResult missing = ResetCounter(store(), "nope", "3");
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.text, "There is no counter named nope.");
  EXPECT_EQ(missing.field, "");  // not the field's fault: said at the top of the page
  // A flood of text is kept only in part.
  const ConsoleResult flood = ResetCounter(store(), "alpha", std::string(5000, '9'));
  // The 5000 nines are refused as too large, and result.typed holds only the first kTypedCapacity
  // of them.
  EXPECT_EQ(flood.typed, std::string(kTypedCapacity, '9'));
}

TEST_F(ConsoleActionTest, DeleteNeedsConfirmationAndAnExistingCounter) {
  // With the confirm flag false the counter stays, and the message asks for the box to be ticked.
  ConsoleResult result = DeleteCounter(store(), "alpha", false);
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.text.find("Tick the box"), std::string::npos);
  EXPECT_EQ(Section("counter"), "alpha=5;beta=70;");

  result = DeleteCounter(store(), "alpha", true);
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(Section("counter"), "beta=70;");

  // A second delete of the same name is an error that names it, and beta is untouched.
  result = DeleteCounter(store(), "alpha", true);
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.text.find("no counter named alpha"), std::string::npos);
  EXPECT_EQ(Section("counter"), "beta=70;");
}

TEST_F(ConsoleActionTest, StoreFailuresSayNothingChanged) {
  // The backend now answers changes with kUnavailable; the console turns that into an error saying
  // nothing changed.
  fake_->FailWith(StoreStatus::kUnavailable);
  const ConsoleResult result = AddCounter(store(), "gamma", "");
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.text.find("Nothing was changed"), std::string::npos);
  // Setting kDone again lets the section be read back, showing the add never landed.
  fake_->FailWith(StoreStatus::kDone);
  EXPECT_EQ(Section("counter"), "alpha=5;beta=70;");
}

TEST_F(ConsoleActionTest, ImportIsAllOrNothingWithTheLineOfAFault) {
  ConsoleResult result =
      ImportFile(store(), "name,value,description,created\r\nalpha,9,,\r\nnew,x,,\r\n");
  EXPECT_TRUE(result.error);
  EXPECT_EQ(result.text, "Import line 3: the value is not a 32-bit integer.");
  EXPECT_EQ(Section("counter"), "alpha=5;beta=70;");

  result = ImportFile(store(), "");
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.text.find("Choose a CSV file"), std::string::npos);

  // With both rows valid the summary counts alpha as updated and new as added: 2 counters, 1 and
  // 1.
  result = ImportFile(store(), "name,value,description,created\r\nalpha,9,,\r\nnew,3,N,\r\n");
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(result.text, "Imported 2 counters (1 added, 1 updated).");
  EXPECT_EQ(fake_->Stored("alpha"), 9);
  EXPECT_EQ(fake_->Stored("new"), 3);
}

TEST_F(ConsoleActionTest, ListPageSearchesSortsAndEscapes) {
  // gamma is added so three rows show; the default view sorts by name, A to Z.
  ASSERT_FALSE(AddCounter(store(), "gamma", "Third").error);
  ConsoleView view;
  std::string page;
  AppendListPage(page, store(), view);
  // Names in order, the description escaped, no history columns while history is off.
  const std::size_t a = page.find(">alpha</a>"), b = page.find(">beta</a>"),
                    g = page.find(">gamma</a>");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, g);
  // beta's description comes out with its tag escaped, and the raw tag appears nowhere.
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>bold"), std::string::npos);
  // The Today column appears only when history is on, and kIni sets no history.
  EXPECT_EQ(page.find("data-label=\"Today\""), std::string::npos);
  EXPECT_NE(page.find("History is off"), std::string::npos);

  page.clear();
  // "-value" sorts largest first: beta 70, then alpha 5, then gamma 0.
  view.sort = "-value";
  AppendListPage(page, store(), view);
  EXPECT_LT(page.find(">beta</a>"), page.find(">alpha</a>"));
  EXPECT_LT(page.find(">alpha</a>"), page.find(">gamma</a>"));
  EXPECT_NE(page.find("aria-sort=\"descending\""), std::string::npos);
  // The sorted column's link turns its order.
  EXPECT_NE(page.find("href=\"Vormel.dll?console&amp;sort=value\""), std::string::npos);
  // The cards' sort form offers the same orders, the current one chosen; no history columns.
  EXPECT_NE(page.find("<option value=\"-value\" selected>Value, largest first</option>"),
            std::string::npos);
  // The other orders are offered unselected, and no "-today" order is offered while the history
  // columns are off.
  EXPECT_NE(page.find("<option value=\"name\">Name, A to Z</option>"), std::string::npos);
  EXPECT_EQ(page.find("<option value=\"-today\""), std::string::npos);

  page.clear();
  // view = {} drops the sort, so the search runs alone.
  view = {};
  // The search reaches descriptions and ignores case: "BOLD" finds only beta, through its
  // "<b>bold</b>" description.
  view.search = "BOLD";
  AppendListPage(page, store(), view);
  EXPECT_NE(page.find(">beta</a>"), std::string::npos);
  EXPECT_EQ(page.find(">alpha</a>"), std::string::npos);
  // The count line reads "1 counters found", with no singular form.
  EXPECT_NE(page.find("1 counters found"), std::string::npos);
  EXPECT_EQ(page.find("<select"), std::string::npos);  // one card needs no sorting

  page.clear();
  // "a" matches alpha, beta and gamma, more than one card, so the sort form appears with the name
  // order selected.
  view.search = "a";
  AppendListPage(page, store(), view);
  // Sorting the cards keeps the search.
  const std::size_t sortForm =
      page.find("<form method=\"get\" action=\"Vormel.dll\" class=\"search sortby\">");
  ASSERT_NE(sortForm, std::string::npos);
  // The hidden q input has to fall before that form's closing tag, so submitting a new sort
  // carries the search along.
  EXPECT_LT(page.find("<input type=\"hidden\" name=\"q\" value=\"a\">", sortForm),
            page.find("</form>", sortForm));
  EXPECT_NE(page.find("<option value=\"name\" selected>"), std::string::npos);

  page.clear();
  // The typed search is escaped where the page repeats it; it matches no counter, so the no-match
  // message shows.
  view.search = "<script>";
  AppendListPage(page, store(), view);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("No counter matches"), std::string::npos);
}

TEST_F(ConsoleActionTest, CounterPageHasItsFormsAndSnippets) {
  ConsoleView view;
  view.counter = "alpha";
  // moduleUrl is the absolute address the snippets are built from; the page's own form actions
  // stay relative, as "Vormel.dll?consolereset" shows.
  view.moduleUrl = "https://example.org/cgi-bin/Vormel.dll";
  std::string page;
  ASSERT_TRUE(AppendCounterPage(page, store(), view));
  // Each snippet whole in a read-only box, with a Copy button the script shows.
  EXPECT_NE(page.find("id=\"embed-gif-a\">&lt;img src=&quot;https://example.org/cgi-bin/"
                      "Vormel.dll?counter?p=df=alpha,dd=a&quot; alt=&quot;visitors&quot;&gt;"
                      "</textarea><button type=\"button\" class=\"quiet copy\" hidden "
                      "data-copy=\"embed-gif-a\">"),
            std::string::npos);
  // The markdown snippet uses the badge address rather than the counter image.
  EXPECT_NE(page.find("id=\"embed-markdown\">![views](https://example.org/cgi-bin/Vormel.dll"
                      "?badge?p=df=alpha)</textarea>"),
            std::string::npos);
  EXPECT_NE(page.find("navigator.clipboard.writeText"), std::string::npos);
  // Without a result the value field offers 0 and is not marked.
  EXPECT_NE(page.find("id=\"reset-value\" name=\"value\" value=\"0\" "
                      "aria-describedby=\"reset-hint\""),
            std::string::npos);
  // With no result, no field carries aria-invalid.
  EXPECT_EQ(page.find("aria-invalid=\"true\""), std::string::npos);
  EXPECT_NE(page.find("Vormel.dll?badge?p=df=alpha,style=plastic,count=no"), std::string::npos);
  EXPECT_NE(page.find("action=\"Vormel.dll?consolereset\""), std::string::npos);
  // The delete form also requires the confirm box in the browser, matching DeleteCounter's own
  // refusal without it.
  EXPECT_NE(page.find("name=\"confirm\" value=\"yes\" required"), std::string::npos);

  // A refused value: kept as typed (escaped), the field marked, the reason beside it and not
  // at the top.
  ConsoleResult refused = ResetCounter(store(), "alpha", "\"><b>12x");
  ASSERT_EQ(refused.field, "reset-value");
  view.result = &refused;
  page.clear();
  ASSERT_TRUE(AppendCounterPage(page, store(), view));
  EXPECT_NE(page.find("id=\"reset-value\" name=\"value\" value=\"&quot;&gt;&lt;b&gt;12x\" "
                      "aria-invalid=\"true\" aria-describedby=\"reset-error reset-hint\""),
            std::string::npos);
  // The field's error follows the input and comes before its hint, and aria-describedby lists
  // reset-error ahead of reset-hint.
  const std::size_t error = page.find(
      "<p class=\"field-err\" id=\"reset-error\" role=\"alert\">"
      "The new value must be a whole number");
  EXPECT_GT(error, page.find("id=\"reset-value\""));
  EXPECT_LT(error, page.find("id=\"reset-hint\""));
  // No top-of-page message block appears, so the reason is shown only once.
  EXPECT_EQ(page.find("class=\"msg"), std::string::npos);
  EXPECT_EQ(page.find("<b>12x"), std::string::npos);
  // Any other result shows at the top, the field as it was.
  ConsoleResult done{false, "Counter alpha reset."};
  view.result = &done;
  page.clear();
  ASSERT_TRUE(AppendCounterPage(page, store(), view));
  EXPECT_NE(page.find("<p class=\"msg ok\" role=\"status\">Counter alpha reset.</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("aria-invalid=\"true\""), std::string::npos);
  view.result = nullptr;

  // An unknown name, one with a leading blank, and one with a NUL after alpha: the seven-byte
  // string_view keeps the NUL, so the lookup has to compare the whole length; each refusal appends
  // nothing.
  for (const std::string_view missing :
       {std::string_view("nope"), std::string_view(" alpha"), std::string_view("alpha\0x", 7)}) {
    view.counter = missing;
    page.clear();
    EXPECT_FALSE(AppendCounterPage(page, store(), view));
    EXPECT_TRUE(page.empty());
  }
}

// With history on, the figures of each row and of a counter's page come from its days.
TEST_F(ConsoleActionTest, HistoryFiguresFollowTheDays) {
  // history=60 is inserted into the global section after the pass line, keeping 60 days.
  Start(std::string(kIni).replace(std::string(kIni).find("pass=pw"), 7, "pass=pw\r\nhistory=60"));
  // The clock is pinned, so Today() gives the same day on every run; CommitPass then moves the
  // history to that day.
  store().SetWallClockForTests([]() -> std::int64_t { return 1'800'000'000; });
  ASSERT_GE(store().CommitPass(), 0);  // the history turns to the clock's day
  const std::int32_t today = store().Today();
  // alpha has 3 today, 4 yesterday, 20 ten days back and 100 forty days back; beta has 9 six days
  // back. So alpha's 7 days are 3+4=7, its 30 days 7+20=27 and its total 127; beta's today is 0,
  // and its 7 days and total are both 9.
  const DayEntry days[] = {{"alpha", today, 3},
                           {"alpha", today - 1, 4},
                           {"alpha", today - 10, 20},
                           {"alpha", today - 40, 100},
                           {"beta", today - 6, 9}};
  ASSERT_EQ(store().SetDays(days), StoreStatus::kDone);

  // Finds the first cell with the given data-label after the row's name link and returns its text
  // up to the next tag, or "?" when either is missing.
  auto cell = [](const std::string& page, const std::string& name, const std::string& label) {
    const std::size_t row = page.find(">" + name + "</a>");
    const std::string open = "data-label=\"" + label + "\">";
    const std::size_t at = page.find(open, row);
    if (row == std::string::npos || at == std::string::npos) return std::string("?");
    return page.substr(at + open.size(), page.find('<', at + open.size()) - at - open.size());
  };
  ConsoleView view;
  // "-today" puts alpha (3) before beta (0).
  view.sort = "-today";
  std::string page;
  AppendListPage(page, store(), view);
  EXPECT_EQ(cell(page, "alpha", "Today") + "," + cell(page, "alpha", "7 days") + "," +
                cell(page, "alpha", "Total"),
            "3,7,127");
  EXPECT_EQ(cell(page, "beta", "Today") + "," + cell(page, "beta", "7 days") + "," +
                cell(page, "beta", "Total"),
            "0,9,9");
  EXPECT_LT(page.find(">alpha</a>"), page.find(">beta</a>"));
  EXPECT_NE(page.find("<svg"), std::string::npos);  // the sparklines and the site chart

  page.clear();
  // "-week" reverses them: beta's 9 is more than alpha's 7.
  view.sort = "-week";
  AppendListPage(page, store(), view);
  EXPECT_LT(page.find(">beta</a>"), page.find(">alpha</a>"));

  page.clear();
  view = {};
  view.counter = "alpha";
  ASSERT_TRUE(AppendCounterPage(page, store(), view));
  // The 30-day figure of 27 leaves out the 100 from forty days back.
  EXPECT_NE(page.find("<dt>30 days</dt><dd>27</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Total</dt><dd>127</dd>"), std::string::npos);
  char yesterday[kDateTextSize];
  FormatDate(today - 1, yesterday);
  EXPECT_NE(page.find(std::string("<tr><td>") + yesterday + "</td><td class=\"num\">4</td>"),
            std::string::npos);
  // Two charts to one today: the kept 60 days for wide screens, the last 30 for a phone's.
  char first60[kDateTextSize], first30[kDateTextSize], last[kDateTextSize];
  FormatDate(today - 59, first60);
  FormatDate(today - 29, first30);
  FormatDate(today, last);
  // The days-90 chart holds the 60 kept days: its label runs from today-59 to today, and the
  // days-30 chart's from today-29.
  const std::size_t wide = page.find("<div class=\"chart days-90\"><svg");
  const std::size_t narrow = page.find("<div class=\"chart days-30\"><svg");
  ASSERT_NE(wide, std::string::npos);
  ASSERT_NE(narrow, std::string::npos);
  // The first "alpha, " after each chart's start must be that chart's full range label, which ties
  // each label to its own chart.
  EXPECT_EQ(page.find(std::string("alpha, ") + first60 + " to " + last),
            page.find("alpha, ", wide));
  EXPECT_EQ(page.find(std::string("alpha, ") + first30 + " to " + last),
            page.find("alpha, ", narrow));
}

TEST(ConsoleSessionTest, OnlyFreshUnforgedTokensOfThisKeyAreGood) {
  // other differs from sessions only in its second argument, and it refuses sessions' token. A
  // token is "<issue time>.<MAC>", good from its issue time through kLifetimeSeconds inclusive.
  ConsoleSessions sessions({1, 2}, {3, 4});
  ConsoleSessions other({1, 2}, {3, 5});
  const std::int64_t now = 1'800'000'000;
  const std::string token = sessions.Issue(now);
  EXPECT_TRUE(sessions.Valid(token, now));
  EXPECT_TRUE(sessions.Valid(token, now + ConsoleSessions::kLifetimeSeconds));
  EXPECT_FALSE(sessions.Valid(token, now + ConsoleSessions::kLifetimeSeconds + 1));
  EXPECT_FALSE(sessions.Valid(token, now - 1));  // from the future
  EXPECT_FALSE(other.Valid(token, now));

  std::string forged = token;
  // Toggling between '0' and '1' guarantees the last character of the MAC changes.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_FALSE(sessions.Valid(forged, now));
  // A later issue time under the old MAC.
  const std::string moved = std::to_string(now + 1) + token.substr(token.find('.'));
  EXPECT_FALSE(sessions.Valid(moved, now + 1));
  const std::string mac = token.substr(token.find('.') + 1);
  // Malformed shapes: empty text, a missing time or MAC, a negative time, one character too many
  // or one too few.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "x", "123", "123.", "-5." + mac, "." + mac, token + "0",
                                token.substr(0, token.size() - 1)}) {
    EXPECT_FALSE(sessions.Valid(bad, now)) << bad;
  }

  // SignOut at now+10 voids the earlier token, while a token issued at now+11 is still accepted at
  // now+20.
  sessions.SignOut(now + 10);
  EXPECT_FALSE(sessions.Valid(token, now + 20));
  EXPECT_TRUE(sessions.Valid(sessions.Issue(now + 11), now + 20));
}

TEST(ConsoleSessionTest, CookieIsReadAndWrittenSafely) {
  // The cookie name has to match whole: a prefixed or suffixed name does not count, and a missing
  // cookie gives empty text.
  EXPECT_EQ(SessionCookie("a=1; vormel_console=12.ab; b=2"), "12.ab");
  EXPECT_EQ(SessionCookie("vormel_console=x"), "x");
  EXPECT_EQ(SessionCookie("xvormel_console=x; vormel_consolez=y"), "");
  EXPECT_EQ(SessionCookie(""), "");
  // Max-Age 28800 is eight hours; the empty value with Max-Age=0 clears the cookie, and the second
  // argument adds Secure.
  EXPECT_EQ(SessionCookieField("t", false),
            "Set-Cookie: vormel_console=t; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800\r\n");
  EXPECT_EQ(SessionCookieField("", true),
            "Set-Cookie: vormel_console=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0; "
            "Secure\r\n");
}

TEST(ConsoleFormTest, ReadsTheNamedPartOfAnUpload) {
  const std::string type = "multipart/form-data; boundary=\"XyZ\"";
  // The boundary is quoted in the type. A part's content runs from the blank line after its
  // headers to the CRLF before the next boundary, so the csv part's "a,1\r\n\r\n" gives back
  // "a,1\r\n".
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nnot this\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"b.csv\"\r\n"
      "Content-Type: text/csv\r\n\r\nname,value\r\na,1\r\n\r\n--XyZ--\r\n";
  EXPECT_EQ(MultipartField(body, type, "csv"), "name,value\r\na,1\r\n");
  EXPECT_EQ(MultipartField(body, type, "other"), "not this");
  EXPECT_EQ(MultipartField(body, type, "missing"), std::nullopt);
  // A type that is not multipart, or one without a boundary, gives nullopt.
  EXPECT_EQ(MultipartField(body, "application/x-www-form-urlencoded", "csv"), std::nullopt);
  EXPECT_EQ(MultipartField(body, "multipart/form-data", "csv"), std::nullopt);
  // A part cut short has no end and is not taken.
  EXPECT_EQ(MultipartField(body.substr(0, body.find("a,1")), type, "csv"), std::nullopt);

  std::string encoded;
  // The blank becomes %20 rather than +, and &, = and the high byte are encoded, while ~ is kept
  // as it is.
  AppendFormEncoded(encoded, "a b&c=d\x81~");
  EXPECT_EQ(encoded, "a%20b%26c%3Dd%81~");
  // ConsoleUrl writes name, q, sort and r in that order, each value encoded.
  EXPECT_EQ(ConsoleUrl("a b", "q&", "-value", "00ff"),
            "Vormel.dll?console&name=a%20b&q=q%26&sort=-value&r=00ff");
}

}  // namespace
}  // namespace vormel::testing
