// The service manager page and the authorization-failure page. Everything that came from a
// request or from a counter is escaped; head, foot and bin are the administrator's own HTML.
#include "manager/service_page.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "extension/html_escape.h"
#include "manager/name_rules.h"
#include "platform/strings.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {

namespace {

// value as printf's "%08d" writes it (sign included in the eight), without printf's
// machinery: a page writes one per counter.
void WriteZeroFilled(HtmlStream& out, std::int32_t value) {
  // The magnitude is found by unsigned subtraction, so the lowest int32 value also works: 0u -
  // 2147483648 stays 2147483648.
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Ten digits are enough for any uint32 value, so to_chars cannot run out of room here.
  char digits[10];
  const char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const int length = static_cast<int>(end - digits);
  char field[16];
  int n = 0;
  if (negative) field[n++] = '-';
  // The padding fills up to eight characters, sign included: -42 gives '-', then 8 - 1 - 2 = 5
  // zeros, which makes "-0000042". A nine-digit value gets no padding and is written longer than
  // eight.
  for (int pad = 8 - n - length; pad > 0; --pad) field[n++] = '0';
  std::memcpy(field + n, digits, static_cast<std::size_t>(length));
  out.Write(field, static_cast<std::uint32_t>(n + length));
}

constexpr char kBuiltInHead[] =
    "<HTML><HEAD><TITLE>Vormel 2.31 for IIS  Service Manager</TITLE></HEAD>\r\n"
    "<BODY BGCOLOR=#FFFFFF>\r\n"
    "<CENTER><H2>Vormel 2.31 for IIS  Service Manager</H2>\r\n";

// The text ends inside the hidden field's VALUE quote, so the escaped password must follow at
// once, and kFormRest opens with the quote that closes it.
constexpr char kFormStart[] =
    "<FORM METHOD=POST ACTION=\"Vormel.dll?command\">\r\n"
    "<TABLE BORDER BORDER=1>\r\n"
    "<TR BGCOLOR=blue>\r\n"
    "<TH><FONT COLOR=white>Counter Name</TH>\r\n"
    "<TH><FONT COLOR=white>Value</TH>\r\n"
    "<TH><FONT COLOR=white>Description</TH>\r\n"
    "<TH><FONT COLOR=white>Command</TH></TR>\r\n"
    "<TR><TD><INPUT TYPE=text NAME=name></TD>\r\n"
    "<TD></TD><TD><INPUT TYPE=text NAME=desc>\r\n"
    "<INPUT TYPE=hidden NAME=pass VALUE=\"";

constexpr char kFormRest[] =
    "\"></TD><TD><SELECT NAME=type>\r\n"
    "<OPTION VALUE=add>Add\r\n"
    "<OPTION VALUE=reset>Reset\r\n"
    "<OPTION VALUE=del>Delete</SELECT>\r\n"
    "<INPUT TYPE=submit VALUE=Submit></TD></TR>\r\n";

// The text ends inside an escaped IMG example's quoted path, where global.bin is written before
// kSamples continues the URL.
constexpr char kSamplesHeading[] = "<HR><H3>Vormel Samples</H3><BR>\r\n&lt;IMG SRC=\"/";

constexpr char kSamples[] =
    "/Vormel.dll?counter?p=<I>Parameter</I>\"&gt;\r\n"
    "<BR><BR><TABLE BORDER>\r\n"
    "<TR><TH>Image</TH><TH>Parameter</TH></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=display=date\"></TD>\r\n"
    "<TD>display=date</TD></TR>\r\n"
    "<TR BGCOLOR=#FFFFAA><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=display=clock\"></TD>\r\n"
    "<TD>display=clock</TD></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=df=sample,dd=a\"></TD>\r\n"
    "<TD>df=sample,dd=a</TD></TR>\r\n"
    "<TR BGCOLOR=#FFFFAA><TD><IMG ALIGN=middle "
    "SRC=\"Vormel.dll?counter?p=df=sample,dd=b,ft=5\"></TD>\r\n"
    "<TD>df=sample,dd=b,ft=5</TD></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=df=sample,dd=b,ft=10\"></TD>\r\n"
    "<TD>df=sample,dd=b,ft=10</TD></TR>\r\n"
    "<TR BGCOLOR=#FFFFAA><TD><IMG ALIGN=middle "
    "SRC=\"Vormel.dll?counter?p=df=sample,dd=c\"></TD>\r\n"
    "<TD>df=sample,dd=c</TD></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle "
    "SRC=\"Vormel.dll?counter?p=df=sample,dd=d,ft=10,frgb=255;255;0\"></TD>\r\n"
    "<TD>df=sample,dd=d,ft=10,frgb=255;255;0</TD></TR>\r\n"
    "<TR BGCOLOR=#FFFFAA><TD><IMG ALIGN=middle "
    "SRC=\"Vormel.dll?counter?p=df=sample,dd=e\"></TD>\r\n"
    "<TD>df=sample,dd=e</TD></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=df=sample,dd=f\"></TD>\r\n"
    "<TD>df=sample,dd=f</TD></TR>\r\n"
    "<TR BGCOLOR=#FFFFAA><TD><IMG ALIGN=middle "
    "SRC=\"Vormel.dll?counter?p=df=sample,dd=g,ft=9\"></TD>\r\n"
    "<TD>df=sample,dd=g,ft=9</TD></TR>\r\n"
    "<TR><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=df=sample,dd=h\"></TD>\r\n"
    "<TD>df=sample,dd=h</TD></TR>\r\n"
    "</TABLE></CENTER>\r\n"
    "<P ALIGN=right><FONT SIZE=\"-1\">Vormel 2.31 for IIS   Build 3  Jul  3 1999 09:05:36  \r\n"
    "<BR>";

// A local mailbox: the built-in footer must not point visitors at anyone outside this host.
constexpr char kBuiltInFoot[] =
    "<A HREF=\"mailto:webmaster@localhost\"><I>webmaster@localhost</I></A></FONT><P><P>\r\n";

}  // namespace

void WriteAuthFailurePage(ExtensionServer& frame, RequestContext& context) {
  frame.StartHtmlContent(context);
  frame.WriteHtmlTitle(context);
  char text[256];
  // The message is loaded into a 256-byte buffer and written as it stands, without escaping.
  LoadModuleString(moduleInstance, IDS_AUTH_FAILED, text, sizeof text);
  context << text;
  frame.EndHtmlContent(context);
}

void WriteServicePage(ExtensionServer& frame, RequestContext& context, const CounterStore& store,
                      const char* message, const char* pass) {
  // Without a stream only the frame's closing step runs, so the content is still ended.
  if (!context.stream) {
    frame.EndHtmlContent(context);
    return;
  }
  HtmlStream& out = *context.stream;

  const GlobalSettings& global = store.global();
  // The administrator's head is used only when it passes the first-byte test; otherwise the
  // built-in head is written.
  out << (PassesFirstByteTest(global.head) ? global.head : kBuiltInHead);
  // An empty message writes no red line.
  if (message[0] != '\0') {
    out << "<B><FONT COLOR=red>";
    WriteEscaped(out, message);
    out << "</FONT></B>\r\n";
  }
  out << kFormStart;
  // Escaping the password keeps a quote in it from ending the VALUE attribute.
  WriteEscaped(out, pass);
  out << kFormRest;

  int listed = 0;
  // Until a shared store has been reached the table holds no shared counter to list.
  if (!store.SharedStoreNeverReached()) {
    store.ForEachCounter(
        [&](const char* name, std::int32_t value, const DescriptionSnapshot& descriptions) {
          if (!PassesFirstByteTest(name)) return;

          // Colours alternate by the rows actually written: `listed` counts only names that passed
          // the test, so a skipped name does not break the pattern.
          out << (listed % 2 == 0 ? "<TR><TD>" : "<TR BGCOLOR=#FFFFAA><TD>");
          ++listed;
          WriteEscaped(out, name);
          out << "</TD><TD>";

          char desc[kStoredDescriptionCapacity + 1];
          // The default is a single space, so a counter without a stored description still has
          // text to split.
          descriptions.Find(name, " ", desc, sizeof desc);

          out << "<IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=";
          // The counter's value goes into the image URL as eight zero-filled characters.
          WriteZeroFilled(out, value);
          out << "\"></TD><TD>";

          const DescriptionFields fields = SplitStoredDescription(desc);
          WriteEscaped(out, fields.text.data(), fields.text.size());
          // When there is no creation field a space is written, so the cell is not empty.
          if (!fields.hasCreated) {
            out << "</TD><TD> ";
          } else {
            out << "</TD><TD>";
            WriteEscaped(out, fields.created.data(), fields.created.size());
          }
          out << "</TD></TR>\r\n";
        });
  }

  // The table and form are closed before the samples, and global.bin is written unescaped into the
  // sample path.
  out << "</TABLE></FORM>\r\n" << kSamplesHeading << global.bin << kSamples;
  out << (PassesFirstByteTest(global.foot) ? global.foot : kBuiltInFoot);
  // Both paths through this function end the frame's content exactly once.
  frame.EndHtmlContent(context);
}

}  // namespace vormel
