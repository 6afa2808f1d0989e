// The exchange formats: JSON strings and the counter CSV file, written and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/counter_csv.h"
#include "exchange/json_text.h"

namespace vormel {
namespace {

TEST(JsonText, EscapesQuotesBackslashesAndControlBytes) {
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
      {"\x83J\x83"
       "E\x83\x93\x83^",
       "\"\x83J\x83"
       "E\x83\x93\x83^\""},  // Shift-JIS passes as stored
  };
  for (const auto& c : kCases) {
    std::string out = "x";
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, std::string("x") + c.json);
  }
  std::string nul;
  AppendJsonString(nul, std::string_view("a\0b", 3));
  EXPECT_EQ(nul, "\"a\\u0000b\"");
}

TEST(CounterCsv, WritesQuotedFieldsOnlyWhereNeeded) {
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
    EXPECT_EQ(error.reason.rfind(c.reason, 0), 0u) << error.reason;
    EXPECT_TRUE(read.empty());
  }
}

TEST(CounterCsv, Values) {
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
}  // namespace vormel
