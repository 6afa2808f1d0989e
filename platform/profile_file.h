// The system half of the profile layer: the parsed copy of a settings file, refreshed when the
// file changes on disk, and the atomic replacement of the file. profile.cc holds everything
// above that: validation, the order of a change and the answers of a read. Thread-safe; may
// throw std::bad_alloc, which profile.cc turns into a failure.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ini_text.h"

namespace vormel {

enum class LoadStatus { kLoaded, kMissing, kFailed };

struct LoadedProfile {
  LoadStatus status = LoadStatus::kFailed;
  std::shared_ptr<const IniDocument> document;  // set when kLoaded
  unsigned mode = 0;  // the file's access mode where the system keeps one in this form
};

// The parsed file, from the cache when its identity on disk is unchanged.
LoadedProfile LoadProfileFile(const std::string& path);

// Writes `text` to a temporary file beside `path`, flushes it and puts it in the place of
// `path`, keeping what `previous` (the load the text was built from) says of the old file. A
// crash leaves the old file or the new one; on failure `path` is untouched.
bool ReplaceProfileFile(const std::string& path, std::string_view text,
                        const LoadedProfile& previous);

// A small file beside the settings file, whole and raw (the commit's spill file): kLoaded with
// its bytes in `text`, kMissing, or kFailed.
LoadStatus ReadWholeFile(const std::string& path, std::string& text);
// Puts `text` in the place of `path` as ReplaceProfileFile does: the old file or the new one.
bool ReplaceWholeFile(const std::string& path, std::string_view text);
// Renames `from` to `to`, bytes intact, never over an existing file; false when it could not.
bool MoveFileAside(const std::string& from, const std::string& to);
// Removes `path`; true when it is gone (or was never there).
bool RemoveWholeFile(const std::string& path);

// Records `document` as the parsed form of the file now at `path`, so the next read needs no
// parse.
void RememberProfileFile(const std::string& path, std::shared_ptr<const IniDocument> document);

// Held around one whole change (load, replace, remember): one replacement of any file at a
// time. Lives as long as the layer's cache, past the module's static destruction.
std::mutex& ProfileWriteMutex();

}  // namespace vormel
