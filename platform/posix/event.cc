/*
 * Builds Event on a mutex, a condition variable and a set flag. Set raises the flag and wakes all
 * waiters. Each waiter rechecks the flag under the lock, and on an auto-reset event the first to
 * return clears it, so the others keep waiting. After Close, Set does nothing and Wait fails.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace vormel {

struct Event::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  bool manualReset = true;
};

Event::Event(bool manualReset, bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->set = initiallySet;
  impl_->manualReset = manualReset;
}

Event::~Event() = default;

void Event::Close() { impl_.reset(); }

void Event::Set() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->set = true;
  }
  impl_->changed.notify_all();
}

WaitResult Event::Wait(std::int32_t timeoutMs) {
  if (!impl_) return WaitResult::Failed;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The predicate covers spurious wakeups and a Set that came before the Wait.
  bool signaled = impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return impl_->set; });
  if (!signaled) return WaitResult::Timeout;
  if (!impl_->manualReset) impl_->set = false;
  return WaitResult::Signaled;
}

void SleepMs(std::int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vormel
