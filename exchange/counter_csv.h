// The counter exchange file: RFC 4180 CSV with the header "name,value,description,created"
// and one record per counter. Writing and reading only; what a record may hold is the
// importer's business. Pure functions over strings; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vormel {

inline constexpr std::string_view kCounterCsvHeader = "name,value,description,created";

struct CounterRecord {
  std::string name;
  std::string value;  // as written; ParseCsvValue gives the number
  std::string description;
  std::string created;
  std::size_t line = 0;  // line of the file on which the record starts, from 1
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

// A counter value: an optional '-' and decimal digits, within the signed 32-bit range.
bool ParseCsvValue(std::string_view text, std::int32_t& value);

}  // namespace vormel
