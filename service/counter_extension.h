// The module's one server object: the request frame's server class over the counter store.
// Its handlers Counter, List and Command are thin: they check the password where one is
// demanded and hand over to the image command, the service manager's page writers and its
// maintenance commands. Built by static construction at load, destroyed at unload.
#pragma once

#include "extension/extension_server.h"
#include "service/service_metrics.h"
#include "store/counter_store.h"

namespace vormel {

class CounterExtension : public ExtensionServer {
 public:
  CounterExtension();
  ~CounterExtension() override;

  BOOL GetExtensionVersion(HSE_VERSION_INFO* info) override;
  BOOL TerminateExtension(DWORD flags) override;
  const CommandTable* GetCommandTable() const override;

  // Handlers of the command table.
  void Counter(RequestContext& context, const char* p);
  void List(RequestContext& context, const char* pass);
  void Command(RequestContext& context, const char* type, const char* name, const char* desc,
               const char* pass);
  // The module's figures in the Prometheus text format; in the table only with `metrics` on.
  void Metrics(RequestContext& context);

  // Page writers shared by List and Command.
  void WriteServicePage(RequestContext& context, const char* message, const char* pass);
  void WriteAuthFailurePage(RequestContext& context);

  // The store under this server, for tests and benchmarks that drive it beside the handlers.
  CounterStore& store() { return store_; }
  ServiceMetrics& metrics() { return metrics_; }

 private:
  CounterStore store_;
  ServiceMetrics metrics_;
};

}  // namespace vormel
