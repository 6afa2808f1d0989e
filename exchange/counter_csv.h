// The counter exchange files: RFC 4180 CSV with the header "name,value,description,created"
// and one record per counter, or with the header "name,date,hits" and one record per counter
// and day. Writing and reading only; what a record may hold is the
// importer's business. Pure functions over strings; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vormel {

inline constexpr std::string_view kCounterCsvHeader = "name,value,description,created";
inline constexpr std::string_view kHistoryCsvHeader = "name,date,hits";

struct CounterRecord {
  std::string name;
  std::string value;  // as written; ParseCsvValue gives the number
  std::string description;
  std::string created;
  std::size_t line = 0;  // line of the file on which the record starts, from 1
};

struct DayRecord {
  std::string name;
  std::string date;  // as written; ParseDate (exchange/day_date.h) gives the day
  std::string hits;  // as written; ParseCsvHits gives the number
  std::size_t line = 0;
};

struct CsvError {
  std::size_t line = 0;  // 0: no error
  std::string reason;
};

// Appends one field, quoted when it holds a comma, a quote, CR or LF (quotes doubled).
void AppendCsvField(std::string& out, std::string_view field);

// The first bytes that make a spreadsheet read a cell as a formula (=, +, -, @, tab, CR), and
// the guard itself. A text field starting with one of them is written with a leading '
// (which a spreadsheet shows as text and hides); reading removes exactly that ', so a text
// that starts with ' survives too and the round trip is exact.
inline constexpr std::string_view kFormulaStarts = "=+-@\t\r'";
bool StartsLikeFormula(std::string_view field);
// The text field as written (guarded) and as read back (the guard removed).
void AppendTextField(std::string& out, std::string_view field);
std::string_view UnguardTextField(std::string_view field);

// Appends the four fields of a record and CRLF: name, description and created as text fields
// (guarded), the value as the decimal number it is.
void AppendCounterRecord(std::string& out, std::string_view name, std::string_view value,
                         std::string_view description, std::string_view created);

// Appends one record of the history file and CRLF: the name as a text field (guarded), the date
// and the hits as they are.
void AppendDayRecord(std::string& out, std::string_view name, std::string_view date,
                     std::string_view hits);

// Splits a file into records of fields. Lines end in CRLF, LF or CR alone (what a shell's or an
// old Mac's handling leaves), mixed as they come; the last line break is optional; a UTF-8 byte
// order mark at the start is skipped. False, with the line and the reason (and no records), for
// a NUL byte anywhere, a quote that is not closed, text after a closing quote, or a quote
// inside an unquoted field.
bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records,
              std::vector<std::size_t>& lines, CsvError& error);

// The records of a counter file: the header must be exactly kCounterCsvHeader, every record
// must have four fields. Text fields come back unguarded. False with the line and the reason
// otherwise.
bool ParseCounterCsv(std::string_view text, std::vector<CounterRecord>& records, CsvError& error);

// Whether the file's first record is the history file's header (the file is then read with
// ParseHistoryCsv); any other file is taken for a counter file.
bool IsHistoryCsv(std::string_view text);

// The records of a history file: the header must be exactly kHistoryCsvHeader, every record
// must have three fields. Names come back unguarded. False with the line and the reason
// otherwise.
bool ParseHistoryCsv(std::string_view text, std::vector<DayRecord>& records, CsvError& error);

// A counter value: an optional '-' and decimal digits, within the signed 32-bit range.
bool ParseCsvValue(std::string_view text, std::int32_t& value);
// A day's hits: decimal digits, 0 to 4294967295.
bool ParseCsvHits(std::string_view text, std::uint32_t& hits);

}  // namespace vormel
