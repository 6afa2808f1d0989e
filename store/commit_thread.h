// The background writer that keeps section `counter` of the settings file in step with the
// table: one pass per interval and a final one at stop. Only the thread and StopCommitThread
// touch a CommitParams after start; `intervalMs` is the handshake word between them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/thread.h"
#include "store/counter_table.h"
#include "store/shared_commit.h"

namespace vormel {

struct CommitParams {
  CounterTable* table = nullptr;  // the pass follows the table's live count
  Event* stopEvent = nullptr;
  std::atomic<std::int32_t> intervalMs{0};
  const char* settingsPath = nullptr;
  // With a shared store, each pass goes there instead of to the settings file.
  SharedCommit* shared = nullptr;
  // Passes whose file write failed; their changes are retried by the next pass.
  std::atomic<std::uint32_t> failedPasses{0};
  // Passes that left the file in step (with or without anything to write), the steady-clock
  // time of the last of them in milliseconds (-1: none yet), and the counter advances they
  // wrote: the hits counted, as the file has them. Read by the module's figures.
  std::atomic<std::uint32_t> goodPasses{0};
  std::atomic<std::int64_t> lastGoodPassMs{-1};
  std::atomic<std::uint64_t> advancesWritten{0};
  // Set by the thread while it is inside a pass: a thread the system ended there may have left
  // the pass's locks held.
  std::atomic<bool> passing{false};
};

// The steady clock in milliseconds, as lastGoodPassMs holds it.
std::int64_t SteadyMs();

// Thread routine: wait, pass, until the stop event is set or the wait fails; then one last
// pass and intervalMs = 0.
void CommitThread(void* params);

// Writes every changed value in one replacement of the file. Committed values move only for
// what reached the file. Returns the number of entries written, or -1 when the write failed.
int CommitPass(CommitParams& params);

// The pass the thread runs: the shared store's when there is one, else CommitPass. The `last`
// pass to a shared store keeps trying for a while, until everything counted has reached it.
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
