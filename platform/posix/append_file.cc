/*
 * Appends to a file through a descriptor and a size_ counter. Open records the current size, and
 * Append writes at offsets from size_, flushes with fdatasync and only then advances size_.
 * Truncate cuts the file and resets size_. Because size_ grows only after a flushed append, bytes
 * left by a failed append are overwritten by the next one.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace vormel {

bool AppendFile::Open(const std::string& path) {
  Close();
  // Creates the file with mode 0600 when absent. Existing content is kept and not truncated.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogError("%s: cannot open it for appending: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    LogError("%s: cannot read its size: %s", path.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::int64_t>(st.st_size);
  path_ = path;
  return true;
}

void AppendFile::Close() {
  // Close may be called again; only the first call closes the descriptor.
  if (handle_ == kClosed) return;
  close(static_cast<int>(handle_));
  handle_ = kClosed;
}

bool AppendFile::Append(std::string_view bytes) {
  if (handle_ == kClosed) return false;
  const int fd = static_cast<int>(handle_);
  // At size(), not at the end the system knows: a failed append before may have left bytes there.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // The offset is size_ plus the bytes this call has already written, so a short write resumes
    // where it stopped.
    const off_t at =
        static_cast<off_t>(size_ + static_cast<std::int64_t>(bytes.size() - rest.size()));
    const ssize_t put = pwrite(fd, rest.data(), rest.size(), at);
    if (put < 0) {
      if (errno == EINTR) continue;
      LogError("%s: cannot append %lld bytes: %s", path_.c_str(),
               static_cast<long long>(bytes.size()), std::strerror(errno));
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  if (fdatasync(fd) != 0) {
    LogError("%s: cannot flush an append: %s", path_.c_str(), std::strerror(errno));
    return false;
  }
  // size_ advances only after the flush has succeeded.
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool AppendFile::Truncate(std::int64_t size) {
  if (handle_ == kClosed) return false;
  const int fd = static_cast<int>(handle_);
  // size_ changes only when both the cut and the flush succeed.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fdatasync(fd) != 0) {
    LogError("%s: cannot cut it back to %lld bytes: %s", path_.c_str(),
             static_cast<long long>(size), std::strerror(errno));
    return false;
  }
  size_ = size;
  return true;
}

}  // namespace vormel
