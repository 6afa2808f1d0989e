// The commands of the counter service, searched in this order, then the frame's own (empty)
// table. Constant-initialized, so the table exists before the server object is built. With
// `metrics` on, Metrics comes in front of the same commands, and with a shared store named by
// `store=`, Health; without them, a request for either selects no command, as it always did.
#include "service/counter_extension.h"

namespace vormel {
namespace {

VORMEL_CHECK_COMMAND(CounterExtension, Counter, "p");
VORMEL_CHECK_COMMAND(CounterExtension, List, "pass");
VORMEL_CHECK_COMMAND(CounterExtension, Command, "type name desc pass");
VORMEL_CHECK_COMMAND(CounterExtension, Metrics, "");
VORMEL_CHECK_COMMAND(CounterExtension, Value, "name");
VORMEL_CHECK_COMMAND(CounterExtension, History, "name days?");
VORMEL_CHECK_COMMAND(CounterExtension, Export, "pass? history?");
VORMEL_CHECK_COMMAND(CounterExtension, Import, "pass? csv?");
VORMEL_CHECK_COMMAND(CounterExtension, Health, "");
VORMEL_CHECK_COMMAND(CounterExtension, Badge, "p");
VORMEL_CHECK_COMMAND(CounterExtension, Console, "pass? name? q? sort? r?");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleAdd, "name desc?");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleReset, "name value");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleDelete, "name confirm?");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleImport, "csv?");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleExport, "");
VORMEL_CHECK_COMMAND(CounterExtension, ConsoleSignOut, "");

constinit CommandEntry counterCommands[] = {
    VORMEL_COMMAND(CounterExtension, Counter, "p"),
    VORMEL_COMMAND(CounterExtension, List, "pass"),
    VORMEL_COMMAND(CounterExtension, Command, "type name desc pass"),
    VORMEL_COMMAND(CounterExtension, Value, "name"),
    VORMEL_COMMAND(CounterExtension, History, "name days?"),
    VORMEL_COMMAND(CounterExtension, Export, "pass? history?"),
    VORMEL_COMMAND(CounterExtension, Import, "pass? csv?"),
    VORMEL_COMMAND(CounterExtension, Badge, "p"),
    VORMEL_COMMAND(CounterExtension, Console, "pass? name? q? sort? r?"),
    VORMEL_COMMAND(CounterExtension, ConsoleAdd, "name desc?"),
    VORMEL_COMMAND(CounterExtension, ConsoleReset, "name value"),
    VORMEL_COMMAND(CounterExtension, ConsoleDelete, "name confirm?"),
    VORMEL_COMMAND(CounterExtension, ConsoleImport, "csv?"),
    VORMEL_COMMAND(CounterExtension, ConsoleExport, ""),
    VORMEL_COMMAND(CounterExtension, ConsoleSignOut, ""),
};

constinit CommandEntry metricsCommands[] = {
    VORMEL_COMMAND(CounterExtension, Metrics, ""),
};

constinit CommandEntry healthCommands[] = {
    VORMEL_COMMAND(CounterExtension, Health, ""),
};

constinit CommandEntry metricsAndHealthCommands[] = {
    VORMEL_COMMAND(CounterExtension, Metrics, ""),
    VORMEL_COMMAND(CounterExtension, Health, ""),
};

constinit const CommandTable frameCommands{{}, nullptr};
constinit const CommandTable commandTable{counterCommands, &frameCommands};
constinit const CommandTable commandTableWithMetrics{metricsCommands, &commandTable};
constinit const CommandTable commandTableWithHealth{healthCommands, &commandTable};
constinit const CommandTable commandTableWithBoth{metricsAndHealthCommands, &commandTable};

}  // namespace

const CommandTable* CounterExtension::GetCommandTable() const {
  if (store_.NamesSharedStore()) {
    return store_.global().metrics ? &commandTableWithBoth : &commandTableWithHealth;
  }
  return store_.global().metrics ? &commandTableWithMetrics : &commandTable;
}

}  // namespace vormel
