#include "store/history_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/log.h"
#include "platform/profile_file.h"

namespace vormel {
namespace {

// The file: this magic, then frames of u32 length, u32 CRC-32 of the payload, the payload
// (little-endian throughout, so a file moves between systems). The first frame is the snapshot.
constexpr std::string_view kMagic{"VRMLHST1", 8};
constexpr std::size_t kFrameHead = 8;
constexpr std::uint32_t kMaxPayload = 1u << 30;
// The records may grow to twice the snapshot, and at least to this, before a rewrite: a rewrite
// costs at most half of what the records since the last one cost to write.
constexpr std::int64_t kMinRecordBytes = 1 << 20;

enum ItemKind : std::uint8_t {
  kHitsItem = 1,     // name, day, hits, value
  kAddedItem = 2,    // name, value
  kDeletedItem = 3,  // name
  kDayItem = 4,      // name, day, hits
  kDaysItem = 5,     // name, first day, count, count hits (the snapshot)
};

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
std::uint32_t Get32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) {
    v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(k)]);
  }
  return v;
}

void PutName(std::string& out, ItemKind kind, std::string_view name) {
  out.push_back(static_cast<char>(kind));
  const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
  Put16(out, static_cast<std::uint16_t>(length));
  out.append(name.data(), length);
}

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char byte : bytes)
    c = kCrcTable[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void AppendFrame(std::string& out, std::string_view payload) {
  Put32(out, static_cast<std::uint32_t>(payload.size()));
  Put32(out, Crc32(payload));
  out.append(payload);
}

struct Item {
  ItemKind kind;
  std::string_view name;
  std::int32_t day = 0;
  std::uint32_t hits = 0;
  std::int32_t value = 0;
  std::uint32_t count = 0;     // kDaysItem
  std::string_view days = {};  // kDaysItem: count u32
};
using Record = std::vector<Item>;

// The items of one payload; false when it is not one.
bool ParseRecord(std::string_view payload, Record& items) {
  std::size_t at = 0;
  auto take32 = [&](std::uint32_t& v) {
    if (payload.size() - at < 4) return false;
    v = Get32(payload, at);
    at += 4;
    return true;
  };
  while (at < payload.size()) {
    if (payload.size() - at < 3) return false;
    Item item{static_cast<ItemKind>(static_cast<unsigned char>(payload[at])), {}};
    const std::size_t length = static_cast<unsigned char>(payload[at + 1]) |
                               (std::size_t{static_cast<unsigned char>(payload[at + 2])} << 8);
    at += 3;
    if (payload.size() - at < length) return false;
    item.name = payload.substr(at, length);
    at += length;
    std::uint32_t day = 0;
    std::uint32_t value = 0;
    bool read = true;
    switch (item.kind) {
      case kHitsItem:
        read = take32(day) && take32(item.hits) && take32(value);
        break;
      case kAddedItem:
        read = take32(value);
        break;
      case kDeletedItem:
        break;
      case kDayItem:
        read = take32(day) && take32(item.hits);
        break;
      case kDaysItem:
        read = take32(day) && take32(item.count) && item.count <= kMaxHistoryDays &&
               payload.size() - at >= std::size_t{item.count} * 4;
        if (read) {
          item.days = payload.substr(at, std::size_t{item.count} * 4);
          at += item.days.size();
        }
        break;
      default:
        return false;
    }
    if (!read) return false;
    item.day = static_cast<std::int32_t>(day);
    item.value = static_cast<std::int32_t>(value);
    items.push_back(item);
  }
  return true;
}

// The records of a whole file, the snapshot first; nullptr, or why the file is not one. A last
// frame cut short, or whose bytes end the file but do not match its checksum, is a write a kill
// interrupted: dropped, and `torn` set.
const char* ParseFile(std::string_view text, std::vector<Record>& records, bool& torn) {
  if (text.size() < kMagic.size() || text.substr(0, kMagic.size()) != kMagic) {
    return "does not begin as a history file";
  }
  std::size_t at = kMagic.size();
  while (at < text.size()) {
    const std::size_t left = text.size() - at;
    bool whole = left >= kFrameHead;
    const std::uint32_t length = whole ? Get32(text, at) : 0;
    whole = whole && length <= kMaxPayload && length <= left - kFrameHead;
    const std::string_view payload = whole ? text.substr(at + kFrameHead, length) : "";
    if (whole && Crc32(payload) != Get32(text, at + 4)) {
      if (length < left - kFrameHead) return "holds a damaged record before its end";
      whole = false;
    }
    // The snapshot is written whole or not at all: cut short, the file is not one.
    if (!whole && records.empty()) return "is cut short in its snapshot";
    if (!whole) {
      torn = true;
      break;
    }
    records.emplace_back();
    if (!ParseRecord(payload, records.back())) return "holds a record it cannot read";
    at += kFrameHead + length;
  }
  if (records.empty()) return "is cut short in its snapshot";
  return nullptr;
}

// Whether the settings file, whose values the table holds, has the change of `record`.
bool Held(const Record& record, const CounterTable& table) {
  for (const Item& item : record) {
    const int i = table.FindCounter(std::string(item.name).c_str());
    switch (item.kind) {
      case kHitsItem:
      case kAddedItem:
        if (i < 0 || table.Value(i) != item.value) return false;
        break;
      case kDeletedItem:
        if (i >= 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void Replay(const std::vector<Record>& records, const CounterTable& table, DayHistory& history) {
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  for (const Record& record : records) {
    for (const Item& item : record) {
      if (item.kind == kHitsItem || item.kind == kDayItem)
        newest = std::max<std::int64_t>(newest, item.day);
      if (item.kind == kDaysItem && item.count > 0) {
        newest = std::max<std::int64_t>(newest, std::int64_t{item.day} + item.count - 1);
      }
    }
  }
  if (newest == std::numeric_limits<std::int64_t>::min()) return;
  history.Roll(static_cast<std::int32_t>(std::min<std::int64_t>(newest, INT32_MAX)));
  for (const Record& record : records) {
    for (const Item& item : record) {
      const int i = table.FindCounter(std::string(item.name).c_str());
      if (i < 0) continue;  // deleted, or gone from the settings file
      switch (item.kind) {
        case kHitsItem:
          history.Add(i, item.day, item.hits);
          break;
        case kAddedItem:
        case kDeletedItem:
          history.Clear(i);
          break;
        case kDayItem:
          history.Set(i, item.day, item.hits);
          break;
        case kDaysItem:
          for (std::uint32_t k = 0; k < item.count; ++k) {
            history.Set(i, static_cast<std::int32_t>(item.day + static_cast<std::int64_t>(k)),
                        Get32(item.days, std::size_t{k} * 4));
          }
          break;
      }
    }
  }
}

}  // namespace

void HistoryRecord::Hits(std::string_view name, std::int32_t day, std::uint32_t hits,
                         std::int32_t value) {
  PutName(bytes_, kHitsItem, name);
  Put32(bytes_, static_cast<std::uint32_t>(day));
  Put32(bytes_, hits);
  Put32(bytes_, static_cast<std::uint32_t>(value));
}

void HistoryRecord::Added(std::string_view name, std::int32_t value) {
  PutName(bytes_, kAddedItem, name);
  Put32(bytes_, static_cast<std::uint32_t>(value));
}

void HistoryRecord::Deleted(std::string_view name) { PutName(bytes_, kDeletedItem, name); }

void HistoryRecord::Day(std::string_view name, std::int32_t day, std::uint32_t hits) {
  PutName(bytes_, kDayItem, name);
  Put32(bytes_, static_cast<std::uint32_t>(day));
  Put32(bytes_, hits);
}

void HistoryFile::Load(const CounterTable& table, DayHistory& history, std::int64_t now) {
  std::string text;
  const LoadStatus status = ReadWholeFile(path_, text);
  std::vector<Record> records;
  bool torn = false;
  const char* problem = nullptr;
  if (status == LoadStatus::kFailed) {
    problem = "cannot be read";
  } else if (status == LoadStatus::kLoaded) {
    problem = ParseFile(text, records, torn);
  }
  if (problem != nullptr) {
    records.clear();
    MoveAside(problem, now);
  } else {
    if (torn) {
      LogError("history file %s: its last record was cut short by a stop and is dropped",
               path_.c_str());
    }
    // Written before the settings file changed: a stop between the two leaves a record the
    // settings file does not hold. Only the last can be one.
    if (records.size() > 1 && !Held(records.back(), table)) {
      records.pop_back();
      LogError("history file %s: its last change never reached %s and is dropped", path_.c_str(),
               "the settings file");
    }
  }
  Replay(records, table, history);
  Rewrite(table, history);
}

void HistoryFile::MoveAside(const char* why, std::int64_t now) {
  // Kept, never overwritten: the operator may still read the days out of it.
  std::string aside;
  bool moved = false;
  for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
    aside = path_ + ".corrupt-" + std::to_string(now);
    if (attempt > 0) aside += '-' + std::to_string(attempt);
    moved = MoveFileAside(path_, aside);
  }
  if (moved) {
    LogError("history file %s %s; moved aside to %s, and a new one begins", path_.c_str(), why,
             aside.c_str());
  } else {
    // Replacing it would destroy its bytes: the days are kept in memory only until it is moved.
    LogError("history file %s %s, and it cannot be moved aside; days are not written to disk",
             path_.c_str(), why);
    blocked_ = true;
  }
}

bool HistoryFile::Rewrite(const CounterTable& table, const DayHistory& history) {
  file_.Close();
  beforeLast_ = -1;
  rewriteDue_ = true;
  if (blocked_) return false;
  std::string text(kMagic);
  HistoryRecord snapshot;
  const std::int32_t today = history.today();
  if (today != std::numeric_limits<std::int32_t>::min()) {
    std::vector<std::uint32_t> days(static_cast<std::size_t>(history.days()));
    table.ForEach([&](int i, const char* name) {
      if (name[0] == ' ') return;  // deleted
      history.Days(i, today, history.days(), days.data());
      const auto first =
          std::find_if(days.begin(), days.end(), [](std::uint32_t d) { return d != 0; });
      if (first == days.end()) return;
      const auto last =
          std::find_if(days.rbegin(), days.rend(), [](std::uint32_t d) { return d != 0; }).base();
      PutName(snapshot.bytes_, kDaysItem, name);
      const std::int32_t oldest = today - (history.days() - 1);
      Put32(snapshot.bytes_, static_cast<std::uint32_t>(oldest + (first - days.begin())));
      Put32(snapshot.bytes_, static_cast<std::uint32_t>(last - first));
      for (auto d = first; d != last; ++d) Put32(snapshot.bytes_, *d);
    });
  }
  AppendFrame(text, snapshot.bytes_);
  if (!ReplaceWholeFile(path_, text) || !file_.Open(path_)) {
    file_.Close();
    return false;
  }
  rewriteDue_ = false;
  snapshotDay_ = today;
  snapshotBytes_ = static_cast<std::int64_t>(text.size());
  return true;
}

bool HistoryFile::Append(const HistoryRecord& record, const CounterTable& table,
                         const DayHistory& history) {
  beforeLast_ = -1;
  const bool due = rewriteDue_ || !file_.IsOpen() || history.today() != snapshotDay_ ||
                   file_.size() - snapshotBytes_ > std::max(kMinRecordBytes, 2 * snapshotBytes_);
  if (due && !Rewrite(table, history)) return false;
  std::string frame;
  frame.reserve(kFrameHead + record.bytes_.size());
  AppendFrame(frame, record.bytes_);
  const std::int64_t before = file_.size();
  if (!file_.Append(frame)) {
    rewriteDue_ = true;
    return false;
  }
  beforeLast_ = before;
  return true;
}

void HistoryFile::TakeBack() {
  if (beforeLast_ < 0) return;
  if (!file_.Truncate(beforeLast_)) rewriteDue_ = true;
  beforeLast_ = -1;
}

}  // namespace vormel
