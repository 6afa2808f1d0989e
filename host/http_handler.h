// The request handler: picks what answers a request (the module for MOUNT/Vormel.dll, the
// sign-in page for / and MOUNT/, the figures for /metrics when asked for, the module's health
// command for /healthz, 404 otherwise) and fills the reply. No sockets, so tests call it directly.
#pragma once

#include <string>
#include <string_view>

#include "host/metrics.h"
#include "host/request_block.h"
#include "host/response_head.h"

namespace vormel {

struct HandlerConfig {
  std::string mount;  // "/cgi-bin", or empty for the root
  HttpExtensionProcFn proc = nullptr;
  const HostMetrics* metrics = nullptr;  // none: /metrics is not found
};

enum class Route { kModule, kSignIn, kMetrics, kHealth, kNotFound };

// The module's file name matches without regard to case, as the original web server does.
// /metrics is kMetrics only with metrics on.
Route RouteFor(std::string_view path, std::string_view mount, bool metrics = false);

// The module's own figures: the answer to an internal GET of MOUNT/Vormel.dll?metrics, the
// module's Metrics command, when it answers 200 with text/plain; empty otherwise (a module
// without the command answers 501). Run through the module's entry point like any request, with
// the server variable kFiguresRequestVariable that no client's request has.
std::string ModuleMetrics(const HandlerConfig& config, const ModuleRequest& request,
                          ModuleCall& call);

// The sign-in page: a password form posted to MOUNT/Vormel.dll?list, which also exports the
// counters (?export) and imports a chosen file (?import).
std::string SignInPage(std::string_view mount);

void HandleRequest(const HandlerConfig& config, const ModuleRequest& request, ModuleCall& call,
                   Reply& reply);

// A small HTML page for a status the host answers itself (400, 404, 413, 431...).
void HostErrorReply(int status, Reply& reply);

}  // namespace vormel
