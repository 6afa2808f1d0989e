/*
 * Writes and reads the two exchange CSV files. Writers go through AppendCsvField, and text fields
 * first through AppendTextField, which puts a ' before a formula-like start. Readers go from
 * ParseCsv to ParseExchangeCsv, which checks the header and field counts, then to the typed
 * parsers, which strip the guard with UnguardTextField and keep each record's starting line.
 * Values, dates and hits stay text for ParseCsvValue, ParseCsvHits and the importer. Nothing is
 * shared between calls.
 */
#include "exchange/counter_csv.h"

#include <algorithm>
#include <limits>

namespace vormel {

void AppendCsvField(std::string& out, std::string_view field) {
  // Without those bytes no quoting is needed; an empty field is written as nothing.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    // Each quote is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool StartsLikeFormula(std::string_view field) {
  return !field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos;
}

void AppendTextField(std::string& out, std::string_view field) {
  if (!StartsLikeFormula(field)) {
    AppendCsvField(out, field);
    return;
  }
  // "=1+1" is written as '=1+1, and "'x" as ''x, since ' is itself in kFormulaStarts; reading
  // removes one ' and gets "'x" back.
  std::string guarded = "'";
  guarded += field;
  AppendCsvField(out, guarded);
}

std::string_view UnguardTextField(std::string_view field) {
  // The ' goes only when the rest would itself have been guarded, so a typed "'abc" reads back
  // unchanged and a lone ' stays.
  if (field.size() >= 2 && field.front() == '\'' && StartsLikeFormula(field.substr(1))) {
    field.remove_prefix(1);
  }
  return field;
}

void AppendCounterRecord(std::string& out, std::string_view name, std::string_view value,
                         std::string_view description, std::string_view created) {
  AppendTextField(out, name);
  out += ',';
  // The value is not guarded: -5 stays -5, which ParseCsvValue reads; a guard would make it
  // unreadable.
  AppendCsvField(out, value);
  out += ',';
  AppendTextField(out, description);
  out += ',';
  AppendTextField(out, created);
  out += "\r\n";
}

void AppendDayRecord(std::string& out, std::string_view name, std::string_view date,
                     std::string_view hits) {
  AppendTextField(out, name);
  out += ',';
  AppendCsvField(out, date);
  out += ',';
  AppendCsvField(out, hits);
  out += "\r\n";
}

bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records,
              std::vector<std::size_t>& lines, CsvError& error) {
  records.clear();
  lines.clear();
  error = {};
  // The mark is dropped before parsing, so it never sticks to the first header field.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::size_t line = 1;
  std::size_t i = 0;
  // The partial output is cleared so a caller never sees half a file.
  const auto fail = [&](std::size_t where, const char* reason) {
    error.line = where;
    error.reason = reason;
    records.clear();
    lines.clear();
    return false;
  };
  // CRLF, LF or a CR alone: the bytes of the line break at `at`, or 0.
  const auto lineBreak = [&](std::size_t at) -> std::size_t {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    if (text[at] != '\r') return 0;
    // CRLF counts as one two-byte break, so CRLF and LF files give the same line numbers.
    return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  };
  // A NUL is no text a spreadsheet or the settings file holds; it would cut the file short.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    for (std::size_t at = 0; at < nul;) {
      const std::size_t step = lineBreak(at);
      if (step != 0 && at + step <= nul) ++line;
      at += step != 0 ? step : 1;
    }
    return fail(line, "the file holds a NUL byte");
  }
  while (i < text.size()) {
    std::vector<std::string> fields;
    const std::size_t recordLine = line;
    while (true) {  // one field per turn
      std::string field;
      if (i < text.size() && text[i] == '"') {
        const std::size_t quoteLine = line;
        ++i;
        while (true) {
          if (i == text.size()) return fail(quoteLine, "quote not closed");
          if (text[i] == '"') {
            ++i;
            // Inside quotes a doubled quote is one literal quote; a single one closes the field.
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          // Line breaks inside quotes are the field's own, kept byte for byte.
          const std::size_t step = lineBreak(i);
          if (step != 0) {
            field.append(text.substr(i, step));
            i += step;
            ++line;
            continue;
          }
          field += text[i++];
        }
        // After a closing quote only a comma, a line break or the end may follow: "ab"c is
        // refused.
        if (i < text.size() && text[i] != ',' && lineBreak(i) == 0) {
          return fail(line, "text after a closing quote");
        }
      } else {
        while (i < text.size() && text[i] != ',' && lineBreak(i) == 0) {
          if (text[i] == '"') return fail(line, "quote inside an unquoted field");
          field += text[i++];
        }
      }
      fields.push_back(std::move(field));
      // After a comma the loop runs again, so "a," gives two fields even at the end of the text.
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      // At the end of the text no break is consumed, so the last break is optional; a blank line
      // between records becomes a record of one empty field, which the field count then refuses.
      if (i < text.size()) {  // the line break ends the record
        i += lineBreak(i);
        ++line;
      }
      break;
    }
    records.push_back(std::move(fields));
    lines.push_back(recordLine);
  }
  return true;
}

namespace {

// The records of a file whose header must be `header`, each of as many fields as it names; the
// rows after the header and their lines.
bool ParseExchangeCsv(std::string_view text, std::string_view header,
                      std::vector<std::vector<std::string>>& rows, std::vector<std::size_t>& lines,
                      CsvError& error) {
  if (!ParseCsv(text, rows, lines, error)) return false;
  if (rows.empty()) {
    error = {1, "the file is empty"};
    return false;
  }
  std::string joined;
  // The parsed fields are joined before comparing, so a header written with quotes matches too.
  for (std::size_t f = 0; f < rows[0].size(); ++f) joined += (f == 0 ? "" : ",") + rows[0][f];
  if (joined != header) {
    error = {lines[0], "the header must be " + std::string(header)};
    return false;
  }
  // The field count follows the header's commas: 4 for counters, 3 for history.
  const std::size_t fields =
      static_cast<std::size_t>(std::count(header.begin(), header.end(), ',')) + 1;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != fields) {
      error = {lines[r], "expected " + std::to_string(fields) + " fields, found " +
                             std::to_string(rows[r].size())};
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseCounterCsv(std::string_view text, std::vector<CounterRecord>& records, CsvError& error) {
  records.clear();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  if (!ParseExchangeCsv(text, kCounterCsvHeader, rows, lines, error)) return false;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string>& row = rows[r];
    // The value is moved as written, never unguarded, matching how AppendCounterRecord writes it.
    records.push_back({std::string(UnguardTextField(row[0])), std::move(row[1]),
                       std::string(UnguardTextField(row[2])), std::string(UnguardTextField(row[3])),
                       lines[r]});
  }
  return true;
}

bool IsHistoryCsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The header's line alone: a damaged record further on is the import's to report.
  const std::size_t end = text.find_first_of("\r\n");
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  CsvError error;
  // An empty text gives no record and so is not a history file.
  if (!ParseCsv(text.substr(0, end), rows, lines, error) || rows.size() != 1) return false;
  std::string joined;
  for (std::size_t f = 0; f < rows[0].size(); ++f) joined += (f == 0 ? "" : ",") + rows[0][f];
  return joined == kHistoryCsvHeader;
}

bool ParseHistoryCsv(std::string_view text, std::vector<DayRecord>& records, CsvError& error) {
  records.clear();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  if (!ParseExchangeCsv(text, kHistoryCsvHeader, rows, lines, error)) return false;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string>& row = rows[r];
    records.push_back(
        {std::string(UnguardTextField(row[0])), std::move(row[1]), std::move(row[2]), lines[r]});
  }
  return true;
}

bool ParseCsvValue(std::string_view text, std::int32_t& value) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // At most 10 digits after the sign keeps the int64 sum from overflowing; "-2147483648" passes
  // while "2147483648" fails the range check.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (negative) number = -number;
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(number);
  return true;
}

bool ParseCsvHits(std::string_view text, std::uint32_t& hits) {
  // Ten digits at most keep the sum within 64 bits; "4294967296" fails the range check, and a sign
  // or an empty text is refused.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > std::numeric_limits<std::uint32_t>::max()) return false;
  hits = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace vormel
