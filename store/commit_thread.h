// The background thread that runs the backend's commit pass once per interval and its final
// pass at stop. Only the thread and StopCommitThread touch a CommitParams after start;
// `intervalMs` is the handshake word between them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/thread.h"
#include "store/counter_backend.h"

namespace vormel {

struct CommitParams {
  CounterBackend* backend = nullptr;
  Event* stopEvent = nullptr;
  std::atomic<std::int32_t> intervalMs{0};
  // Set by the thread while it is inside a pass: a thread the system ended there may have left
  // the pass's locks held.
  std::atomic<bool> passing{false};
};

// Thread routine: wait, pass, until the stop event is set or the wait fails; then one last
// pass and intervalMs = 0.
void CommitThread(void* params);

// The pass the thread runs; the `last` one keeps trying for a while, until everything counted
// has reached the backend.
void RunCommitPass(CommitParams& params, bool last);

// Sets the stop event and polls intervalMs for the final pass, at most 101 sleeps of 100 ms.
// Returns true when the thread has finished within that time.
bool StopCommitThread(CommitParams& params);

// Ends the commit machinery with the final pass, whatever state `thread` is in, and without
// an unbounded wait on Windows (this runs under the loader lock there). When the thread cannot
// run the final pass itself (it never began, or the exiting process has ended it) the calling
// thread runs it.
void FinishCommits(CommitParams& params, Thread& thread);

}  // namespace vormel
