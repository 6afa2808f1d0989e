// Work that must still happen when the process exits with the module loaded. On Windows the
// system has then ended every other thread, and the module's C and C++ runtime teardown is
// skipped (it can wait forever on a lock one of those threads held); the one handler set here
// runs instead. Elsewhere static destruction runs at exit as usual and the handler is unused.
#pragma once

namespace vormel {

using ProcessExitHandler = void (*)(void* context);

// One handler per module; a later call replaces it, a null handler removes it.
void SetProcessExitHandler(ProcessExitHandler handler, void* context);

}  // namespace vormel
