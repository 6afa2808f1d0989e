// The entry point of Vormel.dll and Kandri.dll, in front of the C runtime's own. Linked into
// each DLL as an object, so each has its own handler.
#include <windows.h>

#include <atomic>

#include "platform/process_exit.h"

// The C runtime's DLL entry point (mingw-w64): constructs and destroys the static objects.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

namespace vormel {
namespace {

std::atomic<ProcessExitHandler> exitHandler{nullptr};
void* exitContext = nullptr;

}  // namespace

void SetProcessExitHandler(ProcessExitHandler handler, void* context) {
  exitContext = context;
  exitHandler.store(handler);
}

}  // namespace vormel

// A detach with a non-null `reserved` is the process exiting: every other thread has been ended
// wherever it stood, so a lock it held stays held. The runtime's teardown waits on such locks
// (winpthreads' key lock, taken by each thread that used a thread_local, was seen to hang the
// exit for good), so it is skipped, as the system's rules for DllMain ask; the module's handler
// does the one thing that must not be lost.
extern "C" BOOL WINAPI VormelDllEntry(HANDLE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    const vormel::ProcessExitHandler handler = vormel::exitHandler.exchange(nullptr);
    if (handler != nullptr) handler(vormel::exitContext);
    return TRUE;
  }
  return DllMainCRTStartup(instance, reason, reserved);
}
