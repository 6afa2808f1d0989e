// The profile operations over the system half (profile_file.h): reading answers from the parsed
// copy, writing goes through one replacement of the file. Nothing is thrown to callers.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_text.h"
#include "platform/log.h"
#include "platform/profile.h"
#include "platform/profile_file.h"

namespace vormel {
namespace {

bool ValidChanges(std::span<const SectionChange> changes) {
  for (const SectionChange& change : changes) {
    if (change.section == nullptr || !IsValidIniSection(change.section)) return false;
    if (change.key == nullptr || !IsValidIniKey(change.key)) return false;
    if (change.value != nullptr && !IsValidIniValue(change.value)) return false;
  }
  return true;
}

bool ApplyChanges(std::span<const SectionChange> changes, const char* path) {
  if (path == nullptr || !ValidChanges(changes)) {
    LogError("settings file: refused a change that would not read back");
    return false;
  }
  const std::string file(path);
  std::lock_guard writer(ProfileWriteMutex());
  const LoadedProfile loaded = LoadProfileFile(file);
  // A file that exists but cannot be read must not be replaced by one built from nothing.
  if (loaded.status == LoadStatus::kFailed) {
    LogError("settings file %s: cannot read it before a change", path);
    return false;
  }
  IniDocument document = loaded.status == LoadStatus::kLoaded ? *loaded.document : IniDocument();
  bool changed = false;
  for (const SectionChange& change : changes) {
    changed |= change.value != nullptr ? document.Set(change.section, change.key, change.value)
                                       : document.Remove(change.section, change.key);
  }
  if (!changed) return true;
  if (!ReplaceProfileFile(file, document.Serialize(), loaded)) return false;
  // Our own result goes straight into the cache; the next read then only needs its check.
  document.Reindex();
  RememberProfileFile(file, std::make_shared<const IniDocument>(std::move(document)));
  return true;
}

}  // namespace

ProfileSnapshot::ProfileSnapshot(const char* path) noexcept {
  if (path == nullptr) return;
  try {
    LoadedProfile loaded = LoadProfileFile(path);
    if (loaded.status == LoadStatus::kLoaded) document_ = std::move(loaded.document);
  } catch (const std::exception&) {
    // Out of memory: answer as for a missing file rather than let it reach the C caller.
  }
}

std::size_t ProfileSnapshot::GetString(const char* section, const char* key,
                                       const char* defaultText, char* buffer,
                                       std::size_t size) const noexcept {
  const std::string_view fallback = defaultText == nullptr ? "" : defaultText;
  if (size == 0 || buffer == nullptr) return 0;
  const IniDocument* document = section == nullptr ? nullptr : document_.get();
  try {
    if (key != nullptr) {
      std::optional<std::string_view> value;
      if (document != nullptr) value = document->Find(section, key);
      return CopyIniValue(value.value_or(fallback), buffer, size);
    }
    std::vector<std::string_view> names;
    if (document != nullptr && document->HasSection(section)) {
      names = document->Keys(section);
    } else if (!fallback.empty()) {
      names.push_back(fallback);
    }
    return CopyIniKeyList(names, buffer, size);
  } catch (const std::exception&) {
    // Out of memory while listing keys: answer as for a missing file.
  }
  if (key != nullptr) return CopyIniValue(fallback, buffer, size);
  buffer[0] = '\0';
  if (size > 1) buffer[1] = '\0';
  return 0;
}

std::size_t GetProfileString(const char* section, const char* key, const char* defaultText,
                             char* buffer, std::size_t size, const char* path) {
  if (size == 0 || buffer == nullptr) return 0;
  return ProfileSnapshot(section == nullptr ? nullptr : path)
      .GetString(section, key, defaultText, buffer, size);
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* path) {
  const ProfileChange change{key, value};
  return WriteProfileStrings(section, std::span(&change, 1), path);
}

bool WriteProfileStrings(const char* section, std::span<const ProfileChange> changes,
                         const char* path) {
  try {
    std::vector<SectionChange> sectionChanges;
    sectionChanges.reserve(changes.size());
    for (const ProfileChange& change : changes) {
      sectionChanges.push_back({section, change.key, change.value});
    }
    return ApplyChanges(sectionChanges, path);
  } catch (const std::exception& error) {
    LogError("settings file %s: change abandoned: %s", path == nullptr ? "(null)" : path,
             error.what());
    return false;
  }
}

bool WriteProfileSections(std::span<const SectionChange> changes, const char* path) {
  try {
    return ApplyChanges(changes, path);
  } catch (const std::exception& error) {
    LogError("settings file %s: change abandoned: %s", path == nullptr ? "(null)" : path,
             error.what());
    return false;
  }
}

}  // namespace vormel
