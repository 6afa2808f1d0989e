/*
 * Holds INI text as a vector of lines, each keeping its raw bytes, its ending and the offsets of
 * its trimmed name and value. Serialize can therefore rebuild the input exactly, and edits replace
 * or insert whole lines. Parse builds the lines and then Reindex, which maps section headers to
 * their first key lines. Set and Remove clear indexed_, after which Find and FindSection scan the
 * lines instead. Section names compare with ASCII case ignored and key names exactly. The free
 * functions check names before writing and copy values or key lists into caller buffers with NUL
 * endings.
 */
#include "platform/ini_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "abi/ascii.h"

namespace vormel {
namespace {

// Only space and tab count as blanks. A stray "\r" inside a line is part of the text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) of `text` without blanks at either end.
std::pair<std::size_t, std::size_t> Trim(std::string_view text, std::size_t begin,
                                         std::size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return {begin, end};
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

IniDocument::Line IniDocument::ParseLine(std::string raw, std::string ending) {
  Line line;
  line.raw = std::move(raw);
  line.ending = std::move(ending);
  const std::string_view text = line.raw;
  auto [first, last] = Trim(text, 0, text.size());
  // Blank lines and lines starting with ';' or '#' stay kOther, so lookups and edits pass over
  // them unchanged.
  if (first == last || text[first] == ';' || text[first] == '#') return line;
  if (text[first] == '[') {
    const std::size_t close = text.find(']', first + 1);
    // A "[" without a "]" is kOther. Anything after the "]" is ignored.
    if (close == std::string_view::npos) return line;
    auto [nameBegin, nameEnd] = Trim(text, first + 1, close);
    line.kind = Kind::kSection;
    line.nameBegin = nameBegin;
    line.nameLength = nameEnd - nameBegin;
    return line;
  }
  // The first '=' splits key from value, so a value may itself contain '='.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return line;
  auto [keyBegin, keyEnd] = Trim(text, first, equals);
  if (keyBegin == keyEnd) return line;  // "=x" names no key
  auto [valueBegin, valueEnd] = Trim(text, equals + 1, text.size());
  line.kind = Kind::kKey;
  line.nameBegin = keyBegin;
  line.nameLength = keyEnd - keyBegin;
  line.valueBegin = valueBegin;
  line.valueLength = valueEnd - valueBegin;
  // Set keeps raw up to this position when it rewrites a value.
  line.equals = equals;
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  std::size_t begin = 0;
  // Empty text gives a document with no lines.
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    // A last line without "\n" gets an empty ending, which Serialize reproduces.
    if (newline == std::string_view::npos) {
      document.lines_.push_back(ParseLine(std::string(text.substr(begin)), std::string()));
      break;
    }
    std::size_t end = newline;
    // Only a "\r" directly before the "\n" joins the ending. For example, "a\r\nb" gives "a" with
    // "\r\n" and "b" with "".
    if (end > begin && text[end - 1] == '\r') --end;
    document.lines_.push_back(ParseLine(std::string(text.substr(begin, end - begin)),
                                        std::string(text.substr(end, newline + 1 - end))));
    begin = newline + 1;
  }
  document.Reindex();
  return document;
}

// Drops the index like the copy constructor does, because sectionKeys_ would view the other
// document's strings.
IniDocument& IniDocument::operator=(const IniDocument& other) {
  if (this != &other) {
    lines_ = other.lines_;
    indexed_ = false;
    headers_.clear();
    sectionKeys_.clear();
  }
  return *this;
}

void IniDocument::Reindex() {
  indexed_ = false;
  headers_.clear();
  sectionKeys_.clear();
  // Past 32-bit line numbers the scans still answer.
  if (lines_.size() >= UINT32_MAX) return;
  // Keys above the first header get no entry, and Find never returns them since it first needs a
  // header.
  for (std::uint32_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::kSection) {
      headers_.push_back(i);
      sectionKeys_.emplace_back();
    } else if (lines_[i].kind == Kind::kKey && !headers_.empty()) {
      sectionKeys_.back().emplace(KeyName(i), i);  // a name's first line stays
    }
  }
  indexed_ = true;
}

std::string IniDocument::Serialize() const {
  std::size_t total = 0;
  for (const Line& line : lines_) total += line.raw.size() + line.ending.size();
  std::string text;
  text.reserve(total);
  for (const Line& line : lines_) {
    text += line.raw;
    text += line.ending;
  }
  return text;
}

std::string_view IniDocument::Newline() const {
  for (const Line& line : lines_) {
    if (!line.ending.empty()) return line.ending;
  }
  return kIniDefaultNewline;
}

// Both paths return the first matching header in file order, because headers_ holds headers
// ascending.
std::size_t IniDocument::FindSection(std::string_view section) const {
  if (indexed_) {
    for (std::uint32_t i : headers_) {
      if (EqualsNoCase(lines_[i].Name(), section)) return i;
    }
    return lines_.size();
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::kSection && EqualsNoCase(lines_[i].Name(), section)) {
      return i;
    }
  }
  return lines_.size();
}

std::size_t IniDocument::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

std::optional<std::string_view> IniDocument::Find(std::string_view section,
                                                  std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return std::nullopt;
  if (indexed_) {
    // header came from headers_, which is sorted, so lower_bound lands exactly on its slot.
    const auto section = std::lower_bound(headers_.begin(), headers_.end(), header);
    const auto& keys = sectionKeys_[static_cast<std::size_t>(section - headers_.begin())];
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return lines_[found->second].Value();
  }
  for (std::size_t i = header + 1; i < lines_.size() && lines_[i].kind != Kind::kSection; ++i) {
    // The scan returns the first matching line, as the index does.
    if (lines_[i].kind == Kind::kKey && lines_[i].Name() == key) return lines_[i].Value();
  }
  return std::nullopt;
}

std::vector<std::string_view> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string_view> keys;
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return keys;
  // The set views the lines' own names, which stay alive until the function returns.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = header + 1; i < lines_.size() && lines_[i].kind != Kind::kSection; ++i) {
    if (lines_[i].kind == Kind::kKey && seen.insert(lines_[i].Name()).second) {
      keys.push_back(lines_[i].Name());
    }
  }
  return keys;
}

void IniDocument::EndLastLine() {
  if (lines_.empty() || !lines_.back().ending.empty()) return;
  Line& last = lines_.back();
  // A last line ending in a bare "\r" would lose that byte to a "\n" ending on the next read;
  // "\r\n" keeps the line as it reads now.
  last.ending = !last.raw.empty() && last.raw.back() == '\r' ? "\r\n" : std::string(Newline());
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // The index is dropped first, because every path below may change or move lines.
  indexed_ = false;
  // The ending is taken before any edit, so added lines match the file's first ending or fall back
  // to "\r\n".
  const std::string newline(Newline());
  std::string raw;
  raw.reserve(key.size() + 1 + value.size());
  raw.append(key).append("=").append(value);

  const std::size_t header = FindSection(section);
  // A missing section is appended at the end as "[section]" and "key=value", each with that
  // ending.
  if (header == lines_.size()) {
    EndLastLine();
    std::string sectionLine;
    sectionLine.append("[").append(section).append("]");
    lines_.reserve(lines_.size() + 2);
    lines_.push_back(ParseLine(std::move(sectionLine), newline));
    lines_.push_back(ParseLine(std::move(raw), newline));
    return true;
  }
  const std::size_t end = SectionEnd(header);
  // insertAt moves past each key line. The new line therefore follows the section's last key and
  // comes before any trailing blank or comment lines, or directly after the header when the
  // section has no keys.
  std::size_t insertAt = header + 1;
  for (std::size_t i = header + 1; i < end; ++i) {
    Line& line = lines_[i];
    if (line.kind != Kind::kKey) continue;
    if (line.Name() == key) {
      // Keep the line up to its '=' as the administrator wrote it; only the value changes.
      std::string replaced = line.raw.substr(0, line.equals + 1);
      replaced.append(value);
      // An unchanged line returns false and keeps its old parse.
      if (replaced == line.raw) return false;
      std::string ending = std::move(line.ending);
      line = ParseLine(std::move(replaced), std::move(ending));
      return true;
    }
    insertAt = i + 1;
  }
  // The new line gets an ending; the line before it needs one too if it was the file's last.
  Line added = ParseLine(std::move(raw), newline);
  // Only an insertion at the end of the file can follow a line that has no ending.
  if (insertAt == lines_.size()) EndLastLine();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
  return true;
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  indexed_ = false;
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return false;
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(header + 1);
  const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header));
  // remove_if shifts the section's kept lines forward and erase drops the leftover tail. Lines
  // outside the section keep their order.
  const auto kept = std::remove_if(first, last, [key](const Line& line) {
    return line.kind == Kind::kKey && line.Name() == key;
  });
  if (kept == last) return false;
  lines_.erase(kept, last);
  return true;
}

bool IsValidIniSection(std::string_view section) {
  if (section.empty() || HasLineBreak(section)) return false;
  // A ']' would end the name early when the file is read back.
  if (section.find(']') != std::string_view::npos) return false;
  // Leading or trailing blanks would be trimmed on read, giving a different name.
  return !IsBlank(section.front()) && !IsBlank(section.back());
}

bool IsValidIniKey(std::string_view key) {
  if (key.empty() || HasLineBreak(key)) return false;
  if (key.find('=') != std::string_view::npos) return false;
  if (IsBlank(key.front()) || IsBlank(key.back())) return false;
  // A key starting with ';', '#' or '[' would read back as a comment or a header.
  return key.front() != ';' && key.front() != '#' && key.front() != '[';
}

bool IsValidIniValue(std::string_view value) { return !HasLineBreak(value); }

std::size_t CopyIniValue(std::string_view value, char* buffer, std::size_t size) {
  if (size == 0) return 0;
  // For example, "hello" with size 4 copies "hel" and a NUL, and returns 3.
  const std::size_t copied = std::min(value.size(), size - 1);
  if (copied != 0) std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return copied;
}

std::size_t CopyIniKeyList(std::span<const std::string_view> names, char* buffer,
                           std::size_t size) {
  if (size == 0) return 0;
  // Size 1 has room only for one NUL.
  if (size == 1 || names.empty()) {
    buffer[0] = '\0';
    if (size > 1) buffer[1] = '\0';
    return 0;
  }
  std::size_t listBytes = 0;  // every name with its NUL
  for (std::string_view name : names) listBytes += name.size() + 1;
  // A whole list needs one more byte for the closing NUL; a cut one keeps two for its NULs.
  const std::size_t room = listBytes + 1 <= size ? listBytes : size - 2;
  std::size_t placed = 0;
  for (std::string_view name : names) {
    if (placed == room) break;
    const std::size_t part = std::min(name.size(), room - placed);
    std::memcpy(buffer + placed, name.data(), part);
    placed += part;
    // A name cut at room gets no NUL of its own; the closing NULs below end it.
    if (placed == room) break;
    buffer[placed++] = '\0';
  }
  buffer[placed] = '\0';
  // A cut list has room for this second NUL because room is size - 2.
  if (placed < listBytes) buffer[placed + 1] = '\0';
  return placed;
}

}  // namespace vormel
