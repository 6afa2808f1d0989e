// The exchange formats: JSON strings and the counter CSV file, written and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/counter_csv.h"
#include "exchange/json_text.h"

namespace vormel {
namespace {

TEST(JsonText, EscapesQuotesBackslashesAndControlBytes) {
  // Each case appends to out, which starts as "x" to show the text is appended rather than
  // replacing it; a true return means the input was UTF-8.
  const struct {
    std::string text;
    const char* json;
  } kCases[] = {
      {"sample", "\"sample\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\ttab", "\"line\\nnext\\r\\ttab\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"</script>", "\"</script>\""},
      {"gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : kCases) {
    std::string out = "x";
    EXPECT_TRUE(AppendJsonString(out, c.text)) << c.json;
    EXPECT_EQ(out, std::string("x") + c.json);
  }
  std::string nul;
  AppendJsonString(nul, std::string_view("a\0b", 3));
  EXPECT_EQ(nul, "\"a\\u0000b\"");
}

// A JSON text must be UTF-8: a name that is not is given in its Latin-1 reading, each byte from
// 0x80 one \u0080..\u00FF, and the caller is told so.
TEST(JsonText, TextThatIsNotUtf8TakesItsLatin1Reading) {
  const struct {
    std::string text;
    const char* json;
  } kCases[] = {
      {"sj\x83J\x83"
       "E\x83\x93\x83^",
       "\"sj\\u0083J\\u0083E\\u0083\\u0093\\u0083^\""},          // Shift-JIS
      {"caf\xE9", "\"caf\\u00e9\""},                             // Latin-1
      {"\xC3\xA9\xE9", "\"\\u00c3\\u00a9\\u00e9\""},             // UTF-8 and not: the whole text
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},                        // overlong '/'
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
      {"\xE6\x97", "\"\\u00e6\\u0097\""},                        // cut short
      {"\x80\"", "\"\\u0080\\\"\""},                             // a lone continuation byte
  };
  for (const auto& c : kCases) {
    std::string out;
    // false tells the caller the Latin-1 reading was used.
    EXPECT_FALSE(AppendJsonString(out, c.text)) << c.json;
    EXPECT_EQ(out, c.json);
    EXPECT_TRUE(IsUtf8(out)) << c.json;
    // Each character of the answer stands for one byte: the bytes come back exactly.
    std::string back;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      if (out.compare(i, 4, "\\u00") == 0) {
        back += static_cast<char>(std::stoi(out.substr(i + 4, 2), nullptr, 16));
        i += 5;
      } else if (out[i] == '\\') {
        back += out[++i];
      } else {
        back += out[i];
      }
    }
    EXPECT_EQ(back, c.text);
  }
}

TEST(CounterCsv, WritesQuotedFieldsOnlyWhereNeeded) {
  // A field is quoted only when it holds a comma, quote, CR or LF, with inner quotes doubled; an
  // empty created field leaves a trailing comma, and every record ends in CRLF.
  std::string out;
  AppendCounterRecord(out, "sample", "12", "plain", "2026/12/12");
  AppendCounterRecord(out, "c", "-3", "a, \"quoted\" one", "");
  AppendCounterRecord(out, "d", "0", "two\r\nlines", "x");
  EXPECT_EQ(out,
            "sample,12,plain,2026/12/12\r\n"
            "c,-3,\"a, \"\"quoted\"\" one\",\r\n"
            "d,0,\"two\r\nlines\",x\r\n");
}

TEST(CounterCsv, ReadsWhatItWrites) {
  // The last member, the line, is left at 0 here and filled in by the reader. The cases cover both
  // ends of int32, a comma, quotes, CRLF and LF inside a description, and a name that is not
  // UTF-8.
  const std::vector<CounterRecord> kRecords = {
      {"sample", "7", "Sample counter", "2026/12/12", 0},
      {"comma", "-2147483648", "a,b", "1999/07/03", 0},
      {"quote", "2147483647", "say \"hi\"", "", 0},
      {"lines", "0", "one\r\ntwo\nthree", "2000/01/01", 0},
      {"\x83J", "1", "", "", 0},
  };
  std::string file = std::string(kCounterCsvHeader) + "\r\n";
  for (const CounterRecord& r : kRecords) {
    AppendCounterRecord(file, r.name, r.value, r.description, r.created);
  }
  std::vector<CounterRecord> read;
  CsvError error;
  ASSERT_TRUE(ParseCounterCsv(file, read, error)) << error.line << ": " << error.reason;
  ASSERT_EQ(read.size(), kRecords.size());
  const std::size_t kLines[] = {2, 3, 4, 5, 8};  // the record with two line breaks takes three
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, kRecords[i].name);
    EXPECT_EQ(read[i].value, kRecords[i].value);
    EXPECT_EQ(read[i].description, kRecords[i].description);
    EXPECT_EQ(read[i].created, kRecords[i].created);
    EXPECT_EQ(read[i].line, kLines[i]) << i;
  }
}

TEST(CounterCsv, AcceptsLfLinesABomAndNoFinalBreak) {
  std::vector<CounterRecord> read;
  CsvError error;
  ASSERT_TRUE(
      ParseCounterCsv("\xEF\xBB\xBFname,value,description,created\na,1,x,y\nb,2,,", read, error))
      << error.reason;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "b");
  EXPECT_EQ(read[1].created, "");
  // A header alone gives no records, and read is emptied even though it held two from the call
  // before.
  ASSERT_TRUE(ParseCounterCsv("name,value,description,created\r\n", read, error));
  EXPECT_TRUE(read.empty());
}

TEST(CounterCsv, RefusesMalformedFilesWithTheLine) {
  const struct {
    const char* text;
    std::size_t line;
    const char* reason;
  } kCases[] = {
      {"", 1, "the file is empty"},
      {"name,value,description\r\n", 1, "the header must be name,value,description,created"},
      {"Name,Value,Description,Created\r\n", 1, "the header must be"},
      {"name,value,description,created\r\na,1,x\r\n", 2, "expected 4 fields, found 3"},
      {"name,value,description,created\r\na,1,x,y\r\n\r\nb,2,x,y\r\n", 3,
       "expected 4 fields, found 1"},
      {"name,value,description,created\r\na,1,x,y,z\r\n", 2, "expected 4 fields, found 5"},
      {"name,value,description,created\r\na,1,\"open\r\nstill open,y\r\n", 2, "quote not closed"},
      {"name,value,description,created\r\na,1,\"two\r\nlines\"x,y\r\n", 3,
       "text after a closing quote"},
      {"name,value,description,created\r\na,1,say \"hi\",y\r\n", 2,
       "quote inside an unquoted field"},
  };
  for (const auto& c : kCases) {
    std::vector<CounterRecord> read;
    CsvError error;
    EXPECT_FALSE(ParseCounterCsv(c.text, read, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    // rfind(reason, 0) == 0 checks that the reason begins with the expected text.
    EXPECT_EQ(error.reason.rfind(c.reason, 0), 0u) << error.reason;
    // A failed parse leaves no partial records behind.
    EXPECT_TRUE(read.empty());
  }
}

// A text field that a spreadsheet would run is written behind a ' and read back exactly; the
// value stays the number it is.
TEST(CounterCsv, GuardsFieldsASpreadsheetWouldRun) {
  // A leading =, +, -, @, tab, CR or ' gets a ' in front, and fields that need quotes are quoted
  // after that guard is added; only the first character counts, so "a=b" is kept as it is.
  const struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"=HYPERLINK(\"http://evil.test\",\"x\")",
       "\"'=HYPERLINK(\"\"http://evil.test\"\",\"\"x\"\")\""},
      {"+SUM(1+1)", "'+SUM(1+1)"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"'quoted'", "''quoted'"},  // a leading ' is guarded too, or reading would drop it
      {"'", "''"},
      {"=", "'="},
      {"a=b", "a=b"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    std::string field;
    AppendTextField(field, c.text);
    EXPECT_EQ(field, c.written) << c.text;

    std::string file = std::string(kCounterCsvHeader) + "\r\n";
    AppendCounterRecord(file, c.text, "-5", c.text, c.text);
    // The value "-5" starts with '-' but is written unguarded.
    EXPECT_NE(file.find(",-5,"), std::string::npos) << "the value is a plain number";
    std::vector<CounterRecord> read;
    CsvError error;
    ASSERT_TRUE(ParseCounterCsv(file, read, error)) << c.text << ": " << error.reason;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, c.text);
    EXPECT_EQ(read[0].value, "-5");
    EXPECT_EQ(read[0].description, c.text);
    EXPECT_EQ(read[0].created, c.text);
  }
  // A hand-written file: only a ' before what it guards is taken off.
  for (const char* kept : {"'hello", "it's", "'"}) EXPECT_EQ(UnguardTextField(kept), kept);
}

// Line ends as any CSV reader takes them: CRLF, LF, CR alone, mixed, on the last line or not;
// line numbers count each of them once.
TEST(CounterCsv, AcceptsCrLfAndCrLineEnds) {
  const std::string header(kCounterCsvHeader);
  for (const char* last : {"", "\r\n", "\n", "\r"}) {
    for (const char* end : {"\r\n", "\n", "\r"}) {
      const std::string text = header + end + "a,1,x,y" + end + "b,2,\"two" + end + "lines\",z" +
                               end + "c,3,,2026/01/02" + last;
      std::vector<CounterRecord> read;
      CsvError error;
      ASSERT_TRUE(ParseCounterCsv(text, read, error)) << error.line << ": " << error.reason;
      ASSERT_EQ(read.size(), 3u);
      EXPECT_EQ(read[1].description, std::string("two") + end + "lines") << "kept byte for byte";
      EXPECT_EQ(read[2].created, "2026/01/02");
      EXPECT_EQ(read[2].line, 5u);
    }
  }
  // What $(curl ...) leaves of an exported file: CRLF lines, the last one ending in a CR.
  std::vector<CounterRecord> read;
  CsvError error;
  // A lone CR at the end of the last CRLF line is taken as its line end.
  ASSERT_TRUE(ParseCounterCsv(header + "\r\na,1,x,2026/01/02\r\nb,5,y,2025/12/31\r", read, error))
      << error.reason;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].created, "2025/12/31");
  EXPECT_FALSE(ParseCounterCsv(header + "\ra,1,x\rb,1,x,y\r", read, error));
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(error.reason, "expected 4 fields, found 3");
}

TEST(CounterCsv, RefusesANulAnywhereWithItsLine) {
  const std::string header(kCounterCsvHeader);
  const struct {
    std::string text;
    std::size_t line;
  } kCases[] = {
      {header + "\r\na,1,,\r\nb,2,,\r\n" + std::string(1, '\0') + "C,3,c\r\nbad\r\n", 4},
      {std::string("name\0,value,description,created\r\n", 33), 1},
      {header + "\ra,1,\"x\ry" + std::string(1, '\0') + "\",z\r", 3},
      {header + "\na,1,x,y\n" + std::string(1, '\0'), 3},
  };
  for (const auto& c : kCases) {
    std::vector<CounterRecord> read;
    CsvError error;
    EXPECT_FALSE(ParseCounterCsv(c.text, read, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, "the file holds a NUL byte");
    EXPECT_TRUE(read.empty());
  }
}

TEST(CounterCsv, Values) {
  // ParseCsvValue takes decimal digits with an optional minus, leading zeros and "-0" included,
  // and refuses a plus sign, blanks, exponents and anything outside int32.
  const struct {
    const char* text;
    bool ok;
    std::int32_t value;
  } kCases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"12abc", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : kCases) {
    std::int32_t value = -99;
    EXPECT_EQ(ParseCsvValue(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
// Which file an import is: the history header alone decides, however the line is quoted or
// ended; any other text goes to the counter file's reader, which names what is wrong.
TEST(HistoryCsv, TheHeaderTellsTheFiles) {
  // Only the exact header name,date,hits makes a history file, with or without quotes, a
  // byte-order mark or any line end; the comparison is case-sensitive, an extra or missing column
  // fails it, and the lines after the header are not checked.
  const struct {
    std::string text;
    bool history;
  } kCases[] = {
      {"name,date,hits\r\na,2026-12-13,1\r\n", true},
      {"name,date,hits", true},
      {"\xEF\xBB\xBFname,date,hits\na,2026-12-13,1", true},
      {"\"name\",date,\"hits\"\ra,2026-12-13,1", true},
      {"name,date,hits\r\n\"broken", true},
      {"name,value,description,created\r\n", false},
      {"name,date,hits,extra\r\n", false},
      {"name,date\r\n", false},
      {"Name,Date,Hits\r\n", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsHistoryCsv(c.text), c.history) << c.text;
}

TEST(HistoryCsv, ReadsWhatItWritesAndNamesBadLines) {
  std::string file(kHistoryCsvHeader);
  file += "\r\n";
  // A comma in the name brings quotes, and a leading @ brings the ' guard.
  AppendDayRecord(file, "a,b", "2026-12-13", "12");
  AppendDayRecord(file, "@top", "2026-12-14", "0");
  EXPECT_EQ(file, "name,date,hits\r\n\"a,b\",2026-12-13,12\r\n'@top,2026-12-14,0\r\n");
  std::vector<DayRecord> read;
  CsvError error;
  ASSERT_TRUE(ParseHistoryCsv(file, read, error)) << error.reason;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "a,b");
  EXPECT_EQ(read[1].name, "@top");
  EXPECT_EQ(read[1].date, "2026-12-14");
  EXPECT_EQ(read[1].hits, "0");
  EXPECT_EQ(read[1].line, 3u);

  EXPECT_FALSE(ParseHistoryCsv(file + "b,2026-12-15\r\n", read, error));
  EXPECT_EQ(error.line, 4u);
  EXPECT_EQ(error.reason, "expected 3 fields, found 2");
  EXPECT_TRUE(read.empty());
  // A counter file given to the history reader is refused with the header it needs.
  EXPECT_FALSE(ParseHistoryCsv("name,value,description,created\r\n", read, error));
  EXPECT_EQ(error.reason, "the header must be name,date,hits");
}

TEST(HistoryCsv, Hits) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t hits;
  } kCases[] = {
      {"0", true, 0},           {"007", true, 7},          {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"-1", false, 0},          {"", false, 0},
      {"+5", false, 0},         {"12345678901", false, 0}, {"1 ", false, 0},
  };
  for (const auto& c : kCases) {
    std::uint32_t hits = 99;
    EXPECT_EQ(ParseCsvHits(c.text, hits), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(hits, c.hits) << c.text;
    }
  }
}

}  // namespace vormel
