// The request cases every build of the module answers alike: Vormel.so through dlopen on Linux
// (tests/module/module_test.cc) and Vormel.dll under Wine (tests/windows/wine_test.cc). Each
// build runs the table in order on a module loaded over kCaseSettings, checks each answer
// against its row, and writes every answer byte for byte as a transcript; the Linux test
// compares the Windows transcripts with its own. Header-only and free of test frameworks, so
// both test programs compile this one copy.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace vormel::cases {

// The settings file the operator prepared (CRLF, a section name in mixed case, a line the
// module has no business with).
inline constexpr char kCaseSettings[] =
    "; hand-written settings\r\n"
    "[global]\r\n"
    "pass=secret\r\n"
    "\r\n"
    "[Counter]\r\n"
    "seed=41\r\n"
    "Mixed=7\r\n"
    "[desc]\r\n"
    "seed=Seeded,2020/01/02\r\n"
    "[other]\r\n"
    "  spaced key = kept as is  \r\n";

// What the server puts in every block besides the request itself.
inline constexpr char kCasePathInfo[] = "/cgi-bin/Vormel.dll";
inline constexpr char kCaseContentType[] = "application/x-www-form-urlencoded";

inline constexpr unsigned kSuccess = 1;  // HSE_STATUS_SUCCESS
inline constexpr unsigned kError = 4;    // HSE_STATUS_ERROR

struct RequestCase {
  const char* name;
  const char* method;
  const char* query;
  const char* body;
  unsigned result;       // what HttpExtensionProc returns
  const char* status;    // the status line sent
  const char* parts[4];  // texts the body must hold (nullptr ends the list)
};

inline constexpr char kFailed[] = "Vormel Authorization Failed";

// Run in this order: later rows see the counters earlier rows changed.
// One row per case reads best as a table:
// clang-format off
inline constexpr RequestCase kRequestCases[] = {
    {"unknown command", "GET", "Report?x=1", "", kError, "501 Not Implemented",
     {"<b>Report?x=1</b>", "NOT IMPLEMENTED"}},
    {"unknown method", "PUT", "list?pass=secret", "", kError, "501 Not Implemented",
     {"<b>PUT</b>"}},
    {"missing parameter", "GET", "List", "", kError, "400 Bad Request", {"Request: List"}},
    {"list, wrong password", "GET", "list?pass=SECRET", "", kSuccess, "200 OK", {kFailed}},
    {"list", "GET", "list?pass=secret", "", kSuccess, "200 OK",
     {"<TD>seed</TD>", "lit=00000041", "Seeded</TD><TD>2020/01/02", "lit=00000007"}},
    {"keyword form", "GET", "MfcISAPICommand=List&pass=secret", "", kSuccess, "200 OK",
     {"<TD>Mixed</TD>"}},
    {"image by name", "GET", "counter?p=df=seed,dd=a", "", kSuccess, "200 OK", {"GIF89a"}},
    {"image, command in capitals", "GET", "COUNTER?P=df=seed,dd=b,ft=5", "", kSuccess, "200 OK",
     {"GIF89a"}},
    {"image of a value", "GET", "counter?p=lit=00001234,dd=c", "", kSuccess, "200 OK", {"GIF89a"}},
    {"image, colour and font", "GET", "counter?p=df=Mixed,dd=d,ft=10,frgb=255;255;0", "", kSuccess,
     "200 OK", {"GIF89a"}},
    {"image of an unknown counter", "GET", "counter?p=df=nobody,dd=e", "", kSuccess, "200 OK",
     {"GIF89a"}},
    {"add, wrong password", "POST", "command", "name=fresh&desc=Fresh&pass=-&type=add", kSuccess,
     "200 OK", {kFailed}},
    {"add", "POST", "command", "name=fresh&desc=Fresh&pass=secret&type=add", kSuccess, "200 OK",
     {"Counter Added!", "<TD>fresh</TD>", "lit=00000000"}},
    {"add twice", "POST", "command", "name=fresh&desc=Fresh&pass=secret&type=add", kSuccess,
     "200 OK", {"Counter Name Exist!"}},
    {"reset", "POST", "command", "name=fresh&desc=500&pass=secret&type=reset", kSuccess, "200 OK",
     {"Counter Reset!", "lit=00000500"}},
    {"image after the reset", "GET", "counter?p=df=fresh,dd=f", "", kSuccess, "200 OK", {"GIF89a"}},
    {"parameters by name in any order", "POST", "command",
     "pass=secret&type=del&desc=x&name=Mixed", kSuccess, "200 OK", {"Counter Deleted!"}},
    {"delete unknown", "POST", "command", "name=nobody&desc=x&pass=secret&type=del", kSuccess,
     "200 OK", {"Counter Name not found!"}},
    {"list at the end", "GET", "list?pass=secret", "", kSuccess, "200 OK",
     {"lit=00000043", "lit=00000501", "<TD>fresh</TD>"}},
};
// clang-format on

// Counter values in the file once the module has been unloaded after the table.
inline constexpr struct {
  const char* key;
  const char* value;  // nullptr: the key is gone
} kCountersAfterUnload[] = {{"seed", "43"}, {"fresh", "501"}, {"Mixed", nullptr}};

// Today's date as the add command writes it; the transcript shows it as <today>, so that
// builds run on different days still compare.
inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);  // the Windows build asks its C runtime for it, too
  char text[16];
  std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return text;
}

// One answer, as every build must give it: return value, status line, header block and body.
inline std::string Transcript(const RequestCase& c, unsigned result, int headerSends,
                              const std::string& statusLine, const std::string& header,
                              const std::string& body) {
  const std::string today = Today();
  std::string text = std::string("== ") + c.name + "\nresult " + std::to_string(result) +
                     ", header sends " + std::to_string(headerSends) + "\nstatus " + statusLine +
                     "\nheader " + std::to_string(header.size()) + "\n" + header + "\nbody " +
                     std::to_string(body.size()) + "\n";
  std::string shown = body;
  for (std::size_t at = shown.find(today); at != std::string::npos;
       at = shown.find(today, at + 1)) {
    shown.replace(at, today.size(), "<today>");
  }
  return text + shown + "\n";
}

}  // namespace vormel::cases
