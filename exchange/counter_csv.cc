#include "exchange/counter_csv.h"

#include <limits>

namespace vormel {

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCounterRecord(std::string& out, std::string_view name, std::string_view value,
                         std::string_view description, std::string_view created) {
  AppendCsvField(out, name);
  out += ',';
  AppendCsvField(out, value);
  out += ',';
  AppendCsvField(out, description);
  out += ',';
  AppendCsvField(out, created);
  out += "\r\n";
}

bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records,
              std::vector<std::size_t>& lines, CsvError& error) {
  records.clear();
  lines.clear();
  error = {};
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::size_t line = 1;
  std::size_t i = 0;
  const auto fail = [&](std::size_t where, const char* reason) {
    error.line = where;
    error.reason = reason;
    return false;
  };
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
          const char c = text[i++];
          if (c == '"') {
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
            !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          return fail(line, "text after a closing quote");
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          if (text[i] == '"') return fail(line, "quote inside an unquoted field");
          field += text[i++];
        }
      }
      fields.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size()) {  // the line break ends the record
        i += text[i] == '\r' ? 2 : 1;
        ++line;
      }
      break;
    }
    records.push_back(std::move(fields));
    lines.push_back(recordLine);
  }
  return true;
}

bool ParseCounterCsv(std::string_view text, std::vector<CounterRecord>& records, CsvError& error) {
  records.clear();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  if (!ParseCsv(text, rows, lines, error)) return false;
  if (rows.empty()) {
    error = {1, "the file is empty"};
    return false;
  }
  const std::vector<std::string>& header = rows[0];
  std::string joined;
  for (std::size_t f = 0; f < header.size(); ++f) joined += (f == 0 ? "" : ",") + header[f];
  if (joined != kCounterCsvHeader) {
    error = {lines[0], "the header must be " + std::string(kCounterCsvHeader)};
    return false;
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string>& row = rows[r];
    if (row.size() != 4) {
      error = {lines[r], "expected 4 fields, found " + std::to_string(row.size())};
      records.clear();
      return false;
    }
    records.push_back(
        {std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]), lines[r]});
  }
  return true;
}

bool ParseCsvValue(std::string_view text, std::int32_t& value) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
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

}  // namespace vormel
