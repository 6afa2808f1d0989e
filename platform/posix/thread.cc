#include <memory>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace vormel {

struct Thread::Impl {
  std::thread thread;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { Join(); }

bool Thread::Start(Routine routine, void* argument) {
  if (!impl_ || impl_->thread.joinable()) return false;
  try {
    impl_->thread = std::thread(routine, argument);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Thread::Joinable() const { return impl_ && impl_->thread.joinable(); }

void Thread::Join() {
  if (Joinable()) impl_->thread.join();
}

// Nothing here holds a lock that a starting thread needs: every started routine runs.
bool Thread::CancelIfNotStarted() { return false; }

// The module's static destruction runs from exit() with every thread still alive.
bool ProcessIsExiting() { return false; }

}  // namespace vormel
