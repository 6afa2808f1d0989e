// A file that grows only at its end, every addition on the disk before the call returns: the
// journal beside the settings file. One object owns one open handle and is moved by no one;
// its owner orders the calls (not thread-safe). Failures are `false` after a LogError line;
// the file is then as the failed call left it, and the caller decides (Truncate back, or
// replace the file whole with ReplaceWholeFile once this object is closed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vormel {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it empty when missing; its size is then size().
  bool Open(const std::string& path);
  // Closes the handle (before the file is replaced: Windows refuses to replace an open file).
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  // The size of the file: where the next Append begins.
  std::int64_t size() const { return size_; }
  // Writes `bytes` at the end and flushes them to the disk. On failure size() stays where it
  // was, and the file may hold a part of the bytes after it.
  bool Append(std::string_view bytes);
  // Cuts the file to `size` bytes (at most size()) and flushes the cut to the disk.
  bool Truncate(std::int64_t size);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE on Windows
  std::int64_t size_ = 0;
  std::string path_;
};

}  // namespace vormel
