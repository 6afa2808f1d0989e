// A started thread running one routine on one argument. The owner must join (or cancel a
// routine that has not begun) before the argument goes away. Not thread-safe: one owner.
#pragma once

#include <memory>

namespace vormel {

class Thread {
 public:
  using Routine = void (*)(void* argument);

  Thread();
  ~Thread();  // joins a thread that is still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(Routine routine, void* argument);  // false when the thread could not start
  bool Joinable() const;
  // Waits for the routine's end. On Windows the wait may run under the loader lock (module
  // unload), so it is bounded there: at most a second, and none at all while the process exits.
  void Join();
  // True when the routine had not begun: it never will, and the thread is no longer joinable.
  // On Windows a routine started during module load cannot begin while the loader lock is held,
  // so an unload that follows the load at once finds it here. Elsewhere always false.
  bool CancelIfNotStarted();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True once the process has begun to exit: the system has ended every other thread already.
bool ProcessIsExiting();

}  // namespace vormel
