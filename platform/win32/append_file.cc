/*
 * Keeps one file open for writing and adds bytes at its end, with each append flushed to disk
 * before it counts. Open creates the file when missing, lets readers share it, and records its
 * length in size_. Append writes at that recorded length and moves size_ forward only after the
 * write and flush succeed, so bytes left by a failed append are overwritten by the next one.
 * Truncate cuts the file back and resets size_. Until Open succeeds, Append and Truncate return
 * false.
 */
#include "platform/append_file.h"

#include <windows.h>

#include <string>

#include "platform/log.h"

namespace vormel {
namespace {

// The settings directory comes from the system's ANSI calls, so its path is in the ANSI code
// page; empty when it does not convert.
std::wstring WidePath(const std::string& path) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  // The first call only measures, and its count includes the final NUL, so an empty path gives 1
  // and comes back empty.
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool AppendFile::Open(const std::string& path) {
  // Any earlier handle is released first, so a failed Open leaves the object closed.
  Close();
  const std::wstring wide = WidePath(path);
  // Readers may look at it meanwhile; nobody else writes it.
  const HANDLE file = wide.empty()
                          ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LogError("%s: cannot open it for appending: error %lu", path.c_str(), ::GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) {
    LogError("%s: cannot read its size: error %lu", path.c_str(), ::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::int64_t>(size.QuadPart);
  path_ = path;
  return true;
}

void AppendFile::Close() {
  if (handle_ == kClosed) return;
  ::CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

bool AppendFile::Append(std::string_view bytes) {
  if (handle_ == kClosed) return false;
  const HANDLE file = AsHandle(handle_);
  // At size(), not at the end the system knows: a failed append before may have left bytes there.
  LARGE_INTEGER at;
  at.QuadPart = size_;
  bool written = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
  std::string_view rest = bytes;
  while (written && !rest.empty()) {
    // WriteFile takes a DWORD count, so large appends go out in pieces of at most 0x10000000
    // bytes.
    const DWORD chunk = rest.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest.size());
    DWORD put = 0;
    written = ::WriteFile(file, rest.data(), chunk, &put, nullptr) != 0;
    rest.remove_prefix(put);
  }
  if (!written || !::FlushFileBuffers(file)) {
    LogError("%s: cannot append %lld bytes: error %lu", path_.c_str(),
             static_cast<long long>(bytes.size()), ::GetLastError());
    return false;
  }
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool AppendFile::Truncate(std::int64_t size) {
  if (handle_ == kClosed) return false;
  const HANDLE file = AsHandle(handle_);
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts at the file pointer, so the pointer is moved to the new length first.
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file) ||
      !::FlushFileBuffers(file)) {
    LogError("%s: cannot cut it back to %lld bytes: error %lu", path_.c_str(),
             static_cast<long long>(size), ::GetLastError());
    return false;
  }
  size_ = size;
  return true;
}

}  // namespace vormel
