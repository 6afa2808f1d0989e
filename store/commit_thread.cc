#include "store/commit_thread.h"

#include "platform/log.h"

namespace vormel {

void RunCommitPass(CommitParams& params, bool last) {
  if (last) {
    // Half of the unload's wait, so the thread is sure to finish within it.
    params.backend->FinalPass(5000);
  } else {
    params.backend->CommitPass();
  }
}

void CommitThread(void* argument) {
  CommitParams& params = *static_cast<CommitParams*>(argument);
  for (;;) {
    WaitResult waited = params.stopEvent != nullptr
                            ? params.stopEvent->Wait(params.intervalMs.load())
                            : WaitResult::Failed;
    params.passing.store(true);
    RunCommitPass(params, waited != WaitResult::Timeout);
    params.passing.store(false);
    if (waited != WaitResult::Timeout) break;
  }
  params.intervalMs.store(0);
}

bool StopCommitThread(CommitParams& params) {
  if (params.stopEvent != nullptr) params.stopEvent->Set();
  for (int sleeps = 0; params.intervalMs.load() != 0; ++sleeps) {
    if (sleeps == 101) return false;
    SleepMs(100);
  }
  return true;
}

void FinishCommits(CommitParams& params, Thread& thread) {
  if (!thread.Joinable()) {
    RunCommitPass(params, true);  // the thread never started: this pass is the only one
    return;
  }
  if (params.stopEvent != nullptr) params.stopEvent->Set();
  // A routine that has not begun cannot begin while the unload holds the loader lock, and at
  // process exit the system has already ended it; waiting for its final pass would be in vain.
  // A thread ended inside a pass may have left that pass's locks held, so then none is run.
  const bool exiting = ProcessIsExiting();
  if (thread.CancelIfNotStarted() || exiting) {
    if (!exiting || !params.passing.load()) {
      RunCommitPass(params, true);
    } else {
      LogError("process exiting during a commit pass; its last changes are not written");
    }
    params.intervalMs.store(0);
    thread.Join();  // returns at once: nothing is left to run
    return;
  }
  if (!StopCommitThread(params)) {
    LogError("commit thread still writing after 10.1 s");
  }
  thread.Join();
}

}  // namespace vormel
