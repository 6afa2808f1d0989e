#include "platform/process_exit.h"

namespace vormel {

// exit() runs the module's static destructors with every thread alive; nothing extra is needed.
void SetProcessExitHandler(ProcessExitHandler, void*) {}

}  // namespace vormel
