// The Metrics command: the figures only the module knows, in the Prometheus text format 0.0.4,
// for vormel-host's /metrics, which asks for them through HttpExtensionProc with a server
// variable no client's request has; to any other request through vormel-host the command is not
// there. Under another web server (IIS) the module's URL answers, kept from the public there by
// its administrator. Reads counts only: nothing here waits for the table or the file.
#include <cstdio>
#include <string_view>

#include "abi/host_request.h"
#include "extension/server_variable.h"

#include "platform/clock.h"

#include "service/counter_extension.h"

namespace vormel {

namespace {

void Family(RequestContext& context, const char* name, const char* type, const char* help) {
  context << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

void Sample(RequestContext& context, const char* series, unsigned long long value) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %llu\n", series, value);
  context << text;
}

}  // namespace

void CounterExtension::Metrics(RequestContext& context) {
  char software[64];
  char marker[8];
  const bool underHost =
      ReadServerVariable(context.request, "SERVER_SOFTWARE", software, sizeof software)
          .value_or("")
          .starts_with(kHostSoftwarePrefix);
  if (underHost &&
      ReadServerVariable(context.request, kFiguresRequestVariable, marker, sizeof marker)
              .value_or("") != std::string_view("1")) {
    // The answer to a request that selects no command, whatever a proxy in front lets through.
    context.request->dwHttpStatusCode = 501;
    WriteErrorPage(context);
    return;
  }
  AddResponseHeader(context,
                    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                    "Cache-Control: no-store\r\n");
  const PassFigures& commit = store_.figures();

  Family(context, "vormel_hits_counted_total", "counter",
         "Counter advances written to the settings file by commit passes.");
  Sample(context, "vormel_hits_counted_total",
         commit.advancesWritten.load(std::memory_order_relaxed));

  Family(context, "vormel_hits_not_counted_total", "counter",
         "Image requests that advanced no counter, by reason.");
  for (std::size_t r = 0; r < kNotCountedNames.size(); ++r) {
    // A reason of a setting that is off has no series: without it the figures stay as they were.
    if (static_cast<NotCounted>(r) == NotCounted::kProxyCap && !countPolicy_.proxyCapped()) {
      continue;
    }
    char series[96];
    std::snprintf(series, sizeof series, "vormel_hits_not_counted_total{reason=\"%.*s\"}",
                  static_cast<int>(kNotCountedNames[r].size()), kNotCountedNames[r].data());
    Sample(context, series, metrics_.NotCountedTotal(static_cast<NotCounted>(r)));
  }

  Family(context, "vormel_commit_passes_total", "counter",
         "Commit passes: ok left the settings file in step, failed could not write it.");
  Sample(context, "vormel_commit_passes_total{result=\"ok\"}",
         commit.goodPasses.load(std::memory_order_relaxed));
  Sample(context, "vormel_commit_passes_total{result=\"failed\"}",
         commit.failedPasses.load(std::memory_order_relaxed));
  const std::int64_t lastGood = commit.lastGoodPassMs.load(std::memory_order_relaxed);
  if (lastGood >= 0) {
    Family(context, "vormel_last_good_commit_age_seconds", "gauge",
           "Seconds since the last commit pass that left the settings file in step.");
    char text[96];
    std::snprintf(text, sizeof text, "vormel_last_good_commit_age_seconds %.3f\n",
                  static_cast<double>(MonotonicMs() - lastGood) / 1000.0);
    context << text;
  }

  const int replicas = commit.replicasSeen.load(std::memory_order_relaxed);
  if (replicas >= 0) {
    Family(context, "vormel_shared_store_replicas", "gauge",
           "Replicas that confirmed the last good pass to the shared store.");
    Sample(context, "vormel_shared_store_replicas", static_cast<unsigned long long>(replicas));
  }

  Family(context, "vormel_sign_in_failures_total", "counter",
         "Manager requests refused for a wrong password.");
  Sample(context, "vormel_sign_in_failures_total", metrics_.signInFailures());
  Family(context, "vormel_sign_in_lockouts_total", "counter",
         "Lockouts of one client after wrong passwords, and pauses of every sign-in after too many "
         "from all clients.");
  Sample(context, "vormel_sign_in_lockouts_total", metrics_.signInLockouts());
}

}  // namespace vormel
