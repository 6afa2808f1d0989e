// The module's one server object: the request frame's server class over the counter store.
// Its handlers are thin: they check the password where one is demanded (throttled per client
// address) and hand over to the image command, the service manager's page writers, its
// maintenance and exchange commands. The count policy (window, bots, referers, proxies,
// proxycap) and
// `public` are read at construction and only read afterwards. Built by static construction at
// load, destroyed at unload. It picks the shared store that `[global] store=` may name: Redis
// in builds that have hiredis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/results.h"
#include "console/session.h"
#include "extension/extension_server.h"
#include "manager/sign_in_throttle.h"
#include "service/service_metrics.h"
#include "store/counter_store.h"
#include "visitor/count_policy.h"

namespace vormel {

// What every image answer (GIF or badge) carries so that browsers and image proxies fetch it
// afresh each view: a cached copy would be a view that is never counted.
inline constexpr char kImageNoCacheHeaders[] =
    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n";

class CounterExtension : public ExtensionServer {
 public:
  CounterExtension();
  // For tests of the manager: the store is built over `backend` (an in-memory fake) in place
  // of the one section `global` chooses.
  explicit CounterExtension(const BackendMaker& backend);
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
  // JSON: the counter's value, and with a history its hits today.
  void Value(RequestContext& context, const char* name);
  // JSON: the counter's hits on each of the last `days` days (empty: 30; more than are kept:
  // all that are kept), oldest first; 404 without a history, as for an unknown counter.
  void History(RequestContext& context, const char* name, const char* days);
  // The counters as CSV, or with `history` "yes" their days. Export and Import answer scripts:
  // a refused sign-in is 403, or 429 with Retry-After while the client is locked out, and a
  // missing or empty file 400, each one line of plain text. Both parameters may be left out: a
  // reload of the import's address is told why, not shown the frame's bad request.
  void Export(RequestContext& context, const char* pass, const char* history);
  void Import(RequestContext& context, const char* pass, const char* csv);
  // For load balancers (the host's /healthz): 200 while counting works, else 503; one line. In
  // the table only when `store=` names a shared store.
  void Health(RequestContext& context);
  // The counter as an SVG badge: counts as the image of the same `p` counts; every answer,
  // errors included, is a badge with status 200.
  void Badge(RequestContext& context, const char* p);

  // The console (service/console_commands.cc): Console answers its pages (GET) and its
  // sign-in (POST `pass`); the others change what they say after a POST and redirect (303)
  // to the page that shows the result, so that a reload repeats nothing. All but the sign-in
  // need the session cookie that the sign-in hands out.
  void Console(RequestContext& context, const char* pass, const char* name, const char* q,
               const char* sort, const char* r);
  void ConsoleAdd(RequestContext& context, const char* name, const char* desc);
  void ConsoleReset(RequestContext& context, const char* name, const char* value);
  void ConsoleDelete(RequestContext& context, const char* name, const char* confirm);
  void ConsoleImport(RequestContext& context, const char* csv);
  void ConsoleExport(RequestContext& context);
  void ConsoleSignOut(RequestContext& context);
  // A file uploaded to ConsoleImport (multipart/form-data) is handed on as its `csv` field.
  DispatchResult CallCommand(RequestContext& context, char* requestText,
                             char* commandText) override;

  // Page writers shared by List and Command.
  void WriteServicePage(RequestContext& context, const char* message, const char* pass);
  void WriteAuthFailurePage(RequestContext& context);

  // The store under this server, for tests and benchmarks that drive it beside the handlers.
  CounterStore& store() { return store_; }
  ServiceMetrics& metrics() { return metrics_; }

 private:
  // False when the image request `p` would advance a counter and the count policy refuses it.
  bool HitCounts(RequestContext& context, const char* p);
  // For an image whose show= asks for a figure of recent days that the history keeps: counts
  // the hit as the image would and sets `parameters` to what the renderer draws instead of
  // `p`. False, doing nothing, for any other image.
  bool ShownFigureParameters(RequestContext& context, const char* p, std::string& parameters);
  // The one count decision for a request that would advance `counter` (images, badges): true
  // when the count policy lets it count; a refusal is counted in the metrics by its reason.
  bool CountDecision(RequestContext& context, std::string_view counter);
  // Whether `pass` opens the manager for this request: not while the client is locked out,
  // when the password is not even compared; every answer is recorded for the client.
  // `lockedOut`, when given, tells whether a refusal was the throttle's.
  bool SignIn(RequestContext& context, const char* pass, bool* lockedOut = nullptr);
  // SignIn's answer with the rest of the lockout: `opened`, else how long (ms) the client stays
  // refused uncompared (0 for a wrong password that locked nothing). Without `emptyIsAGuess` an
  // empty `pass` that is not the password is refused and not counted: a reload or a forgotten
  // field.
  struct SignInAnswer {
    bool opened = false;
    std::int64_t lockedForMs = 0;
  };
  SignInAnswer CheckSignIn(RequestContext& context, const char* pass, bool emptyIsAGuess = true);
  // CheckSignIn for export and import: on a refusal, writes the plain-text answer and is false.
  bool SignInForExchange(RequestContext& context, const char* pass);
  // One plain-text line from the string table, its %d replaced by `number`, with its status.
  void WritePlainLine(RequestContext& context, DWORD status, unsigned stringId,
                      long long number = 0);
  bool ConsoleSignedIn(RequestContext& context);
  // Whether the request came by TLS: to this server, or to a listed proxy that says so.
  bool ConsoleSecure(RequestContext& context);
  // Answers 303 to `location` (relative to Vormel.dll), with `headers` added.
  void ConsoleRedirect(RequestContext& context, const std::string& location,
                       const std::string& headers = {});
  // After an action: its result kept, and the redirect to the page that shows it.
  void ConsoleDone(RequestContext& context, ConsoleResult result, std::string_view name);
  void WriteConsolePage(RequestContext& context, const std::string& page);

  CounterStore store_;
  ServiceMetrics metrics_;
  CountPolicy countPolicy_;
  bool valuePublic_ = true;  // public=no turns Value and History off
  SignInThrottle throttle_;
  ConsoleSessions sessions_;
  ResultBoard results_;
};

}  // namespace vormel
