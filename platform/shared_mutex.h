// A reader-writer lock (SharedMutex, so std::shared_lock and std::unique_lock work). Not
// recursive in either mode: a thread that holds it shared must not take it shared again.
// On Windows it is the system's slim reader-writer lock: the threads library that mingw-w64's
// std::shared_mutex stands on loses a lock now and then under contention (a reader hangs or
// comes back without it).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <shared_mutex>
#endif

namespace vormel {

#if defined(_WIN32)
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != FALSE; }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { ::AcquireSRWLockShared(&lock_); }
  bool try_lock_shared() { return ::TryAcquireSRWLockShared(&lock_) != FALSE; }
  void unlock_shared() { ::ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
class SharedMutex {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  void lock_shared() { mutex_.lock_shared(); }
  bool try_lock_shared() { return mutex_.try_lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};
#endif

}  // namespace vormel
