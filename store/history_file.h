// The settings-file backend's days on disk: a file beside the settings file (vormel.history)
// that begins with a snapshot of every live counter's days and grows by one record per change
// that reaches the settings file (a pass, add, reset, delete, an import) or per import of days.
// Each record is framed by its length and a CRC-32, so a tail torn by a kill is recognised and
// dropped; it is written and flushed before the settings file changes and taken back when that
// change fails, and it carries the values the change gives its counters, so a load drops a
// last record the settings file does not hold. The file is rewritten whole (temporary and
// replace) at load, on the first change of a new day, when it has grown past twice its
// snapshot, and after a write that failed.
//
// Owned by FileBackend. Every call is made with the counter table's lock held (shared by a
// pass, which runs alone, alone by a change), which orders them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "store/counter_table.h"
#include "store/day_history.h"

namespace vormel {

// The items of one record, in the order they apply.
class HistoryRecord {
 public:
  // `hits` more on `day` for counter `name`, whose value becomes `value` (a pass; a reset or an
  // import with the hits counted before it, which may be 0).
  void Hits(std::string_view name, std::int32_t day, std::uint32_t hits, std::int32_t value);
  // The counter is new (added, or imported) with `value`: its days start empty.
  void Added(std::string_view name, std::int32_t value);
  // The counter is deleted: its days go with it.
  void Deleted(std::string_view name);
  // The counter's hits on `day` are `hits` (an import of days); changes no value.
  void Day(std::string_view name, std::int32_t day, std::uint32_t hits);

  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  friend class HistoryFile;
  std::string bytes_;
};

class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // Reads the file into `history` (empty before) for the live names of `table`, whose values
  // are the settings file's; a file that cannot be read or is corrupt is logged, moved aside
  // (".corrupt-<now>") and begun anew. Then writes the snapshot.
  void Load(const CounterTable& table, DayHistory& history, std::int64_t now);

  // Writes `record` and flushes it, before the change it describes reaches the settings file;
  // `history` is as it was after the last change (rolled to the change's day), for a rewrite.
  // False when the record is not in the file: the change goes on, and the next one rewrites
  // the file from `history`.
  bool Append(const HistoryRecord& record, const CounterTable& table, const DayHistory& history);
  // The change of the last record that Append wrote did not reach the settings file: the
  // record is cut off again (or, when that fails, the file is rewritten at the next change).
  void TakeBack();

  const std::string& path() const { return path_; }

 private:
  bool Rewrite(const CounterTable& table, const DayHistory& history);
  void MoveAside(const char* why, std::int64_t now);

  std::string path_;
  AppendFile file_;
  bool rewriteDue_ = true;
  bool blocked_ = false;  // a corrupt file that could not be moved aside: never overwritten
  std::int32_t snapshotDay_ = 0;
  std::int64_t snapshotBytes_ = 0;
  std::int64_t beforeLast_ = -1;  // the size before the last record Append wrote; -1: none
};

}  // namespace vormel
