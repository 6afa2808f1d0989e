#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/thread.h"

namespace vormel {
namespace {

// The routine runs as a long thread-pool callback rather than on a thread of its own: a thread
// of its own could not end while the module's unload holds the loader lock, and one that has
// not begun would later start in a module that is gone. A pool callback that has not begun is
// taken back out of the queue instead (CancelIfNotStarted).
enum : int { kPending, kRunning, kCancelled };

struct Launch {
  Thread::Routine routine = nullptr;
  void* argument = nullptr;
  HANDLE finished = nullptr;  // set by the pool once the callback has returned
  std::atomic<int> state{kPending};
};

// A join runs under the loader lock; the routine has already said it is done (the commit
// handshake), so only its return is left. A second is ample and never a hang.
constexpr DWORD kJoinBoundMs = 1000;

void CALLBACK RunCallback(PTP_CALLBACK_INSTANCE instance, PVOID parameter, PTP_WORK) {
  Launch* launch = static_cast<Launch*>(parameter);
  int pending = kPending;
  if (!launch->state.compare_exchange_strong(pending, kRunning)) return;  // cancelled
  ::CallbackMayRunLong(instance);
  ::SetEventWhenCallbackReturns(instance, launch->finished);
  launch->routine(launch->argument);
}

}  // namespace

// At process exit the system has already ended every other thread, the pool's with them;
// their routines will never finish, so there is nothing to wait for.
bool ProcessIsExiting() {
  using ShutdownInProgressFn = BOOLEAN(NTAPI*)();
  static const auto shutdownInProgress =
      reinterpret_cast<ShutdownInProgressFn>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress")));
  return shutdownInProgress != nullptr && shutdownInProgress() != FALSE;
}

struct Thread::Impl {
  Launch launch;  // read by the callback, so it lives as long as the Thread
  PTP_WORK work = nullptr;
  bool running = false;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {
  ProcessIsExiting();  // resolves the query now, not later under the loader lock
}

Thread::~Thread() {
  Join();
  if (!impl_) return;
  if (impl_->work != nullptr) ::CloseThreadpoolWork(impl_->work);
  if (impl_->launch.finished != nullptr) ::CloseHandle(impl_->launch.finished);
}

bool Thread::Start(Routine routine, void* argument) {
  if (!impl_ || impl_->running || impl_->work != nullptr) return false;
  impl_->launch.finished = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (impl_->launch.finished == nullptr) return false;
  impl_->launch.routine = routine;
  impl_->launch.argument = argument;
  impl_->work = ::CreateThreadpoolWork(&RunCallback, &impl_->launch, nullptr);
  if (impl_->work == nullptr) return false;
  ::SubmitThreadpoolWork(impl_->work);
  impl_->running = true;
  return true;
}

bool Thread::Joinable() const { return impl_ && impl_->running; }

void Thread::Join() {
  if (!Joinable() || CancelIfNotStarted()) return;
  if (!ProcessIsExiting() &&
      ::WaitForSingleObject(impl_->launch.finished, kJoinBoundMs) == WAIT_OBJECT_0) {
    impl_->running = false;
    return;
  }
  // Still running, or ended with the process: what the callback may still touch (the launch
  // record, the work object, the event) is left to it rather than freed under it.
  static_cast<void>(impl_.release());
}

bool Thread::CancelIfNotStarted() {
  if (!Joinable()) return false;
  int pending = kPending;
  if (!impl_->launch.state.compare_exchange_strong(pending, kCancelled)) return false;
  // The callback can no longer run the routine. If the pool has not picked it up yet it is
  // still queued, and it must not run after the module is gone: take it back out. A callback
  // the pool has picked up returns at once, having found the routine cancelled.
  if (!ProcessIsExiting()) ::WaitForThreadpoolWorkCallbacks(impl_->work, TRUE);
  impl_->running = false;
  return true;
}

}  // namespace vormel
