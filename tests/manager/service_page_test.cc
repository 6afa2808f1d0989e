/*
 * Checks the manager's service page against a golden copy of the empty-table page. The golden page
 * is cut into head, form, samples and footer pieces, so each test rebuilds its expected page by
 * changing only the piece it concerns. Tests go through ManagerTest's ListPage and CommandPage, or
 * call WriteServicePage directly. They cover row striping, description splitting, zero-filled
 * values, the head, foot and bin settings, HTML escaping, password refusal, and the headers of the
 * full HttpExtensionProc flow.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/manager/manager_fixture.h"
#include "tests/support/fake_request.h"

namespace vormel::testing {
namespace {

// The list page of an empty table, pass "secret", under /cgi-bin, exactly as the manager
// writes it, kept in tests/manager/golden/; VORMEL_UPDATE_GOLDEN=1 rewrites it. The pieces
// below are cut from it, so each case states only what it changes.
const std::string kGoldenPage =
    std::string(VORMEL_SOURCE_DIR) + "/tests/manager/golden/empty_list_page.html";

// The golden page from the first `from` (its start when empty) up to the next `to`.
std::string GoldenPiece(const std::string& from, const std::string& to) {
  // Loaded once: kHead and kFoot call this during static initialisation, so the file is read
  // before any test runs, and a rewrite by the update run shows only on the next run.
  static const std::string golden = ReadFile(kGoldenPage);
  const std::size_t begin = from.empty() ? 0 : golden.find(from);
  // Searching from `begin` finds the `to` that follows `from`; when `begin` is npos this find also
  // yields npos.
  const std::size_t end = golden.find(to, begin);
  // A sentinel string makes the comparison fail visibly instead of throwing out of range.
  if (begin == std::string::npos || end == std::string::npos) return "<not in the golden page>";
  // `to` is excluded, so the pieces join with no overlap: kHead stops before "<FORM ", the form
  // stops before "</TABLE></FORM>", and the samples piece begins with it.
  return golden.substr(begin, end - begin);
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  // Only the first occurrence is replaced; with no match the text comes back unchanged.
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

const std::string kHead = GoldenPiece("", "<FORM ");

std::string Form(const std::string& pass) {
  // The golden page was written with pass "secret", so swapping that VALUE gives the form for any
  // other password.
  return Replaced(GoldenPiece("<FORM ", "</TABLE></FORM>"), "VALUE=\"secret\"",
                  "VALUE=\"" + pass + "\"");
}

std::string Samples(const std::string& bin) {
  // The image sources in the samples carry the bin path; Samples("") gives SRC="//.
  return Replaced(GoldenPiece("</TABLE></FORM>", "<A HREF=\"mailto:"), "SRC=\"/cgi-bin/",
                  "SRC=\"/" + bin + "/");
}

const std::string kFoot = GoldenPiece("<A HREF=\"mailto:", "</body></html>");
const std::string kEnd = "</body></html>";

// Rows land after the input row and before the samples piece closes the table, which is where
// RowsOf looks for them.
std::string Page(const std::string& rows, const std::string& pass = "secret") {
  return kHead + Form(pass) + rows + Samples("cgi-bin") + kFoot + kEnd;
}

// The rows between the input row and the end of the form.
std::string RowsOf(const std::string& page) {
  const std::string inputRowEnd = "<INPUT TYPE=submit VALUE=Submit></TD></TR>\r\n";
  const std::size_t begin = page.find(inputRowEnd);
  const std::size_t end = page.find("</TABLE></FORM>\r\n");
  if (begin == std::string::npos || end == std::string::npos) return "<no form>";
  // Returns a sentinel rather than a wrong slice when the page has no form.
  return page.substr(begin + inputRowEnd.size(), end - begin - inputRowEnd.size());
}

class ServicePageTest : public ManagerTest {};

TEST_F(ServicePageTest, EmptyTableGivesFormSamplesAndFooter) {
  Start("[global]\r\npass=secret\r\n");
  // The update run writes the golden page from this build and then still compares against it.
  if (std::getenv("VORMEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kGoldenPage, std::ios::binary | std::ios::trunc) << ListPage("secret");
  }
  EXPECT_EQ(ListPage("secret"), Page(""));
}

TEST_F(ServicePageTest, EveryEntryDeletedListsNoRow) {
  Start("[global]\r\npass=secret\r\n[counter]\r\na=1\r\nb=2\r\n");
  // Deleting through the command page must leave the list as empty as a fresh table.
  CommandPage("del", "a", "", "secret");
  CommandPage("del", "b", "", "secret");
  EXPECT_EQ(ListPage("secret"), Page(""));
}

TEST_F(ServicePageTest, RowsAlternateOverListedEntriesAndSplitTheDescription) {
  // 250 + 11 = 261 bytes; cut to 255 that leaves 250 'L', a comma and "2024", so the date cell
  // shows "2024".
  const std::string longDesc = std::string(250, 'L') + ",2024/01/01";  // cut to 255 bytes
  Start(
      "[global]\r\npass=secret\r\n"
      "[counter]\r\nzero=0\r\ngone=5\r\nten=1234567890\r\nnodesc=-3\r\nsame=7\r\nlong=1\r\n"
      "[desc]\r\nzero=First,1999/07/03\r\ngone=Gone,1999/07/03\r\nten=no comma here\r\n"
      "same=a,b,c\r\nlong=" +
      longDesc + "\r\n");
  {
    // Slot 1 is "gone", the second key; it is marked deleted under the table's exclusive lock.
    std::unique_lock<SharedMutex> guard(server_->store().table().lock);
    server_->store().table().MarkDeleted(1);
  }
  // "gone" is skipped and striping counts listed rows, so "ten" still gets the colour. The
  // description splits at its first comma ("a,b,c" gives "a" and "b,c"); no comma or no
  // description leaves a blank cell.
  EXPECT_EQ(RowsOf(ListPage("secret")),
            "<TR><TD>zero</TD><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=00000000\">"
            "</TD><TD>First</TD><TD>1999/07/03</TD></TR>\r\n"
            "<TR BGCOLOR=#FFFFAA><TD>ten</TD><TD><IMG ALIGN=middle "
            "SRC=\"Vormel.dll?counter?p=lit=1234567890\"></TD><TD>no comma here</TD><TD> "
            "</TD></TR>\r\n"
            "<TR><TD>nodesc</TD><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=-0000003\">"
            "</TD><TD> </TD><TD> </TD></TR>\r\n"
            "<TR BGCOLOR=#FFFFAA><TD>same</TD><TD><IMG ALIGN=middle "
            "SRC=\"Vormel.dll?counter?p=lit=00000007\"></TD><TD>a</TD><TD>b,c</TD></TR>\r\n"
            "<TR><TD>long</TD><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=00000001\">"
            "</TD><TD>" +
                std::string(250, 'L') + "</TD><TD>2024</TD></TR>\r\n");
}

// Every value as "%08d" writes it: the sign counts towards the eight, longer values stand whole.
TEST_F(ServicePageTest, ValuesAreZeroFilledToEightCharacters) {
  // -2147483648 and 2147483647 already exceed eight characters and stand whole; -1 becomes
  // "-0000001", since the sign takes one of the eight.
  Start(
      "[global]\r\npass=secret\r\n[counter]\r\nlow=-2147483648\r\nhigh=2147483647\r\n"
      "eight=-1234567\r\nnine=-12345678\r\nfull=99999999\r\nminus=-1\r\n");
  const std::string page = ListPage("secret");
  for (const char* lit : {"lit=-2147483648\"", "lit=2147483647\"", "lit=-1234567\"",
                          "lit=-12345678\"", "lit=99999999\"", "lit=-0000001\""}) {
    EXPECT_NE(page.find(lit), std::string::npos) << lit;
  }
}

TEST_F(ServicePageTest, ShowsTheValueInMemoryAndTheDescriptionOfTheFileNow) {
  Start("[global]\r\npass=secret\r\n[counter]\r\nhits=41\r\n[desc]\r\nhits=Old,2000/01/01\r\n");
  // Memory now says 42 while the rewritten file still says 41, yet the page shows 42 and "New":
  // the value comes from the table, the description is re-read from the file.
  server_->store().table().values[0] = 42;
  std::ofstream(home_ / "vormel.ini", std::ios::binary)
      << "[global]\r\npass=secret\r\n[counter]\r\nhits=41\r\n[desc]\r\nhits=New,2000/01/02\r\n";
  EXPECT_EQ(RowsOf(ListPage("secret")),
            "<TR><TD>hits</TD><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=00000042\">"
            "</TD><TD>New</TD><TD>2000/01/02</TD></TR>\r\n");
}

struct HeadFootCase {
  const char* settings;  // lines of [global]
  std::string head;      // what stands before the form
  std::string foot;      // what stands between the samples and the end
  std::string bin;
};

class HeadFootTest : public ManagerTest, public ::testing::WithParamInterface<HeadFootCase> {};

TEST_P(HeadFootTest, UsesSettingsThatPassTheFirstByteTest) {
  const HeadFootCase& c = GetParam();
  // The case's lines join the [global] section after the password.
  Start(std::string("[global]\r\npass=secret\r\n") + c.settings);
  EXPECT_EQ(ListPage("secret"), c.head + Form("secret") + Samples(c.bin) + c.foot + kEnd);
}

// Head and foot go out unescaped; an empty value or one starting with a control byte falls back to
// the golden pieces; bin is also put into the sources unescaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadFootTest,
    ::testing::Values(HeadFootCase{"head=<h1>Mine & \"raw\"</h1>\r\nfoot=<i>bye</i></FONT>\r\n",
                                   "<h1>Mine & \"raw\"</h1>", "<i>bye</i></FONT>", "cgi-bin"},
                      HeadFootCase{"head=\r\nfoot=\r\n", kHead, kFoot, "cgi-bin"},
                      HeadFootCase{"head=\x01<h1>x</h1>\r\nfoot=\x1f<i>y</i>\r\n", kHead, kFoot,
                                   "cgi-bin"},
                      // A value's blanks are trimmed by the file, so a leading blank arrives only
                      // quoted into the field itself; see the test below.
                      HeadFootCase{"bin=\r\n", kHead, kFoot, ""},
                      HeadFootCase{"bin=scripts/<x>\r\n", kHead, kFoot, "scripts/<x>"}));

TEST_F(ServicePageTest, HeadOrFootBeginningWithABlankIsIgnored) {
  Start("[global]\r\npass=secret\r\n");
  // The field is written directly because the file would trim the leading blank.
  GlobalSettings& global = server_->store().globalForTests();
  std::snprintf(global.head, sizeof global.head, " <h1>x</h1>");
  std::snprintf(global.foot, sizeof global.foot, " <i>y</i>");
  EXPECT_EQ(ListPage("secret"), Page(""));
}

TEST_F(ServicePageTest, EscapesNamesDescriptionsDatesMessageAndPassword) {
  Start(
      "[global]\r\npass=a\"b <c>&'d\r\n[counter]\r\n<script>x=1\r\n"
      "[desc]\r\n<script>x=<b>\"bold\"</b>,1999'<i>\r\n");
  FakeRequest request("GET", "");
  RequestContext context(request.block());
  context.stream = server_->CreateStream();
  // The message is escaped inside a red FONT before the form, and the password is escaped in its
  // VALUE.
  server_->WriteServicePage(context, "<m>&", server_->store().global().password);
  const std::string page(context.stream->data(), context.stream->length());
  EXPECT_EQ(page, kHead + "<B><FONT COLOR=red>&lt;m&gt;&amp;</FONT></B>\r\n" +
                      Form("a&quot;b &lt;c&gt;&amp;&#39;d") +
                      "<TR><TD>&lt;script&gt;x</TD><TD><IMG ALIGN=middle "
                      "SRC=\"Vormel.dll?counter?p=lit=00000001\"></TD><TD>&lt;b&gt;&quot;bold"
                      "&quot;&lt;/b&gt;</TD><TD>1999&#39;&lt;i&gt;</TD></TR>\r\n" +
                      Samples("cgi-bin") + kFoot + kEnd);
}

TEST_F(ServicePageTest, WrongPasswordGetsOnlyTheFailurePage) {
  Start("[global]\r\npass=secret\r\n");
  // Case, a trailing blank, a prefix and a doubled password are all refused with this exact text.
  const std::string failure =
      "<html><head><title>Default MFC Web Server Extension</title></head><body>"
      "Vormel Authorization Failed</body></html>";
  for (const char* pass : {"Secret", "secret ", "secre", "", "secretsecret"}) {
    EXPECT_EQ(ListPage(pass), failure) << pass;
  }
}

// A password longer than the module keeps is never cut to fit: no password opens the manager,
// neither its first 79 characters nor the whole of it.
TEST_F(ServicePageTest, APasswordLongerThanTheModuleKeepsOpensNothing) {
  // A password of kMaxPasswordLength 'p's plus "q" is one byte longer than kMaxPasswordLength, so
  // it has no form that can match.
  const std::string longest(kMaxPasswordLength, 'p');
  Start("[global]\r\npass=" + longest + "q\r\n");
  for (const std::string& pass : {longest, longest + "q", std::string("-"), std::string()}) {
    EXPECT_EQ(ListPage(pass.c_str()).find("Service Manager"), std::string::npos) << pass;
  }
}

// The whole request flow: the failure page carries a content type, the page no header line.
TEST_F(ServicePageTest, ResponseHeadersThroughTheRequestFlow) {
  Start("[global]\r\npass=open sesame\r\n");
  // "Open+sesame" differs only in case; the POST below shows that '+' decodes to a blank.
  FakeRequest refused("GET", "list?pass=Open+sesame");
  server_->HttpExtensionProc(refused.block());
  ASSERT_EQ(refused.headerSends.size(), 1u);
  EXPECT_EQ(refused.headerSends[0].statusLine, "200 OK");
  EXPECT_EQ(refused.headerSends[0].header, "Content-Type: text/html\r\n");
  EXPECT_NE(refused.Written().find("Vormel Authorization Failed"), std::string::npos);

  FakeRequest listed("POST", "list", "pass=open+sesame");
  server_->HttpExtensionProc(listed.block());
  ASSERT_EQ(listed.headerSends.size(), 1u);
  EXPECT_EQ(listed.headerSends[0].statusLine, "200 OK");
  // The page carries no header line of its own, so the written body starts with the CRLF that ends
  // the header block.
  EXPECT_EQ(listed.headerSends[0].header, "");
  EXPECT_EQ(listed.Written(), "\r\n" + Page("", "open sesame"));
}

}  // namespace
}  // namespace vormel::testing
