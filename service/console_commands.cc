// The console's thin handlers: the session, the redirect after each action, and the hand-over
// to the console's pages and changes. Sessions live in a cookie (console/session.h); a result
// waits on the board for the GET the redirect leads to (console/results.h).
#include <cstring>
#include <string>

#include "abi/ascii.h"
#include "console/actions.h"
#include "console/form_text.h"
#include "console/pages.h"
#include "extension/html_escape.h"
#include "extension/server_variable.h"
#include "manager/exchange.h"
#include "resources/string_ids.h"
#include "service/counter_extension.h"
#include "store/day_history.h"

namespace vormel {

namespace {

// A request whose method string is missing is taken as not a POST, so every change handler below
// refuses it.
bool IsPost(RequestContext& context) {
  return context.request->lpszMethod != nullptr &&
         EqualsNoCase(context.request->lpszMethod, "POST");
}

}  // namespace

// The cookie header is read into a 4096-byte buffer; when it cannot be read, an empty header goes
// to the session check, which weighs it against the wall clock of this moment.
bool CounterExtension::ConsoleSignedIn(RequestContext& context) {
  char cookie[4096];
  const std::string_view header =
      ReadServerVariable(context.request, "HTTP_COOKIE", cookie, sizeof cookie).value_or("");
  return sessions_.Valid(SessionCookie(header), SystemWallClock());
}

// The scheme decides both the cookie's secure flag and the console's own URL, so both must agree
// with what the browser actually used.
bool CounterExtension::ConsoleSecure(RequestContext& context) {
  char text[64];
  if (EqualsNoCase(ReadServerVariable(context.request, "HTTPS", text, sizeof text).value_or(""),
                   "on")) {
    return true;
  }
  // Without the server's own HTTPS flag, a forwarded protocol is believed only from a peer on the
  // trusted proxy list; any other sender's X-Forwarded-Proto is ignored. The text buffer is reused
  // below because the HTTPS value has already been compared.
  char remote[64];
  const std::string_view address =
      ReadServerVariable(context.request, "REMOTE_ADDR", remote, sizeof remote).value_or("");
  return countPolicy_.proxies().Trusts(address) &&
         EqualsNoCase(TrimBlanks(ReadServerVariable(context.request, "HTTP_X_FORWARDED_PROTO", text,
                                                    sizeof text)
                                     .value_or("")),
                      "https");
}

// Status 303 makes the browser follow with a GET, so reloading the page never sends the form
// again. Each field in headers must end in CRLF, since they are joined straight before
// Content-Type.
void CounterExtension::ConsoleRedirect(RequestContext& context, const std::string& location,
                                       const std::string& headers) {
  context.request->dwHttpStatusCode = 303;
  const std::string fields = "Location: " + location + "\r\n" + headers +
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "Cache-Control: no-store\r\n";
  AddResponseHeader(context, fields.c_str());
  // The body is only for clients that do not follow the Location; the link is HTML-escaped because
  // the location carries the counter name.
  std::string body = "<!DOCTYPE html><title>See other</title><a href=\"";
  AppendEscaped(body, location);
  body += "\">Continue</a>\n";
  if (context.stream) context.stream->Write(body.data(), static_cast<std::uint32_t>(body.size()));
}

// The fragment is taken before the result is moved to the board, where result.field would no
// longer be readable. The board's id travels as r, which Console looks up on the following GET; a
// refused field "value", for example, ends the URL in "#value".
void CounterExtension::ConsoleDone(RequestContext& context, ConsoleResult result,
                                   std::string_view name) {
  // A refused field is where the page opens, its sentence beside it.
  const std::string fragment = result.field.empty() ? std::string() : "#" + result.field;
  const std::string id = results_.Post(std::move(result));
  ConsoleRedirect(context, ConsoleUrl(name, {}, {}, id) + fragment);
}

void CounterExtension::WriteConsolePage(RequestContext& context, const std::string& page) {
  AddResponseHeader(context, "Content-Type: text/html; charset=utf-8\r\n");
  if (context.stream) context.stream->Write(page.data(), static_cast<std::uint32_t>(page.size()));
}

void CounterExtension::Console(RequestContext& context, const char* pass, const char* name,
                               const char* q, const char* sort, const char* r) {
  // A POST to the console is always a sign-in attempt, whatever else it carries.
  if (IsPost(context)) {
    const SignInAnswer answer = CheckSignIn(context, pass);
    if (!answer.opened) {
      metrics_.CountSignInFailure();
      // A refused sign-in answers the form again, with the reason and the status a script
      // can read; a lockout says how long it lasts, in whole seconds rounded up.
      const bool lockedOut = answer.lockedForMs > 0;
      // The rounding is by adding 999: 1 ms and 1000 ms both give 1 second, and 1001 ms gives 2.
      const std::string seconds = std::to_string((answer.lockedForMs + 999) / 1000);
      context.request->dwHttpStatusCode = lockedOut ? 429 : 403;
      if (lockedOut) AddResponseHeader(context, ("Retry-After: " + seconds + "\r\n").c_str());
      const ConsoleResult refused{true, lockedOut ? ConsoleText(IDS_CONSOLE_LOCKED_OUT, seconds)
                                                  : ConsoleText(IDS_CONSOLE_WRONG_PASSWORD)};
      std::string page;
      AppendSignInPage(page, &refused);
      WriteConsolePage(context, page);
      return;
    }
    // A good password issues a fresh token and sets it as the cookie on the redirect to the list,
    // so the password form is never resubmitted.
    const std::string token = sessions_.Issue(SystemWallClock());
    ConsoleRedirect(context, ConsoleUrl({}), SessionCookieField(token, ConsoleSecure(context)));
    return;
  }
  if (!ConsoleSignedIn(context)) {
    char cookie[4096];
    const std::string_view header =
        ReadServerVariable(context.request, "HTTP_COOKIE", cookie, sizeof cookie).value_or("");
    // After a sign-out the browser still sends the cookie it was told to drop, at most once.
    const bool signedOut = std::strcmp(r, "signed-out") == 0;
    const ConsoleResult said = signedOut
                                   ? ConsoleResult{false, ConsoleText(IDS_CONSOLE_SIGNED_OUT)}
                                   : ConsoleResult{true, ConsoleText(IDS_CONSOLE_SESSION_ENDED)};
    std::string page;
    // With no cookie and no sign-out marker the form shows no sentence; a cookie that no longer
    // validates is reported as an ended session.
    AppendSignInPage(page, signedOut || !SessionCookie(header).empty() ? &said : nullptr);
    WriteConsolePage(context, page);
    return;
  }

  ConsoleResult shown;
  // r names the board entry that ConsoleDone posted; an unknown or absent id leaves shown empty
  // and unused.
  const bool haveResult = results_.Find(r, shown);
  if (store_.SharedStoreNeverReached()) {
    // The table holds the settings file's counters, not the install's: none are shown.
    context.request->dwHttpStatusCode = 503;
    shown = {true, ConsoleText(IDS_CONSOLE_STORE_UNAVAILABLE)};
  }
  char host[256];
  char path[1024];
  // Unreadable Host or URL variables become empty, which leaves a URL holding only the scheme.
  const std::string moduleUrl =
      std::string(ConsoleSecure(context) ? "https://" : "http://") +
      std::string(
          ReadServerVariable(context.request, "HTTP_HOST", host, sizeof host).value_or("")) +
      std::string(ReadServerVariable(context.request, "URL", path, sizeof path).value_or(""));
  ConsoleView view;
  view.search = q;
  view.sort = sort;
  view.counter = context.WholeValue(name);
  view.result = haveResult || store_.SharedStoreNeverReached() ? &shown : nullptr;
  view.moduleUrl = moduleUrl;
  std::string page;
  // A counter page is drawn only when a counter is named, the store was reached and the page could
  // be built; every other case ends in the list.
  if (!view.counter.empty() && !store_.SharedStoreNeverReached() &&
      AppendCounterPage(page, store_, view)) {
    WriteConsolePage(context, page);
    return;
  }
  ConsoleResult missing;
  // A named counter without a page becomes a 404 with its name in the sentence, replacing any
  // board result.
  if (!view.counter.empty() && !store_.SharedStoreNeverReached()) {
    context.request->dwHttpStatusCode = 404;
    missing = {true, ConsoleText(IDS_CONSOLE_NOT_FOUND, view.counter)};
    view.result = &missing;
  }
  // This clears whatever a failed counter page appended before the list is written.
  page.clear();
  AppendListPage(page, store_, view);
  WriteConsolePage(context, page);
}

void CounterExtension::ConsoleAdd(RequestContext& context, const char* name, const char* desc) {
  // Changes need both a POST and a valid session; anything else goes back to the console start
  // without touching the store.
  if (!IsPost(context) || !ConsoleSignedIn(context)) {
    ConsoleRedirect(context, ConsoleUrl({}));
    return;
  }
  ConsoleDone(context, AddCounter(store_, context.WholeValue(name), context.WholeValue(desc)), {});
}

void CounterExtension::ConsoleReset(RequestContext& context, const char* name, const char* value) {
  if (!IsPost(context) || !ConsoleSignedIn(context)) {
    ConsoleRedirect(context, ConsoleUrl({}));
    return;
  }
  const std::string_view counter = context.WholeValue(name);
  // A reset, done or refused, leads back to the counter's own page.
  ConsoleDone(context, ResetCounter(store_, counter, context.WholeValue(value)), counter);
}

void CounterExtension::ConsoleDelete(RequestContext& context, const char* name,
                                     const char* confirm) {
  if (!IsPost(context) || !ConsoleSignedIn(context)) {
    ConsoleRedirect(context, ConsoleUrl({}));
    return;
  }
  const std::string_view counter = context.WholeValue(name);
  ConsoleResult result = DeleteCounter(store_, counter, std::strcmp(confirm, "yes") == 0);
  // A deleted counter has no page left; a refusal goes back to the counter's.
  const bool deleted = !result.error;
  ConsoleDone(context, std::move(result), deleted ? std::string_view() : counter);
}

void CounterExtension::ConsoleImport(RequestContext& context, const char* csv) {
  if (!IsPost(context) || !ConsoleSignedIn(context)) {
    ConsoleRedirect(context, ConsoleUrl({}));
    return;
  }
  ConsoleDone(context, ImportFile(store_, context.WholeValue(csv)), {});
}

// Export changes nothing, so a signed-in GET is enough; no-store keeps the file of counters out of
// caches.
void CounterExtension::ConsoleExport(RequestContext& context) {
  if (!ConsoleSignedIn(context)) {
    ConsoleRedirect(context, ConsoleUrl({}));
    return;
  }
  const std::string csv = ExportCounters(store_);
  const std::string headers =
      "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=\"" + ExportFileName() +
      "\"\r\nCache-Control: no-store\r\n";
  AddResponseHeader(context, headers.c_str());
  if (context.stream) context.stream->Write(csv.data(), static_cast<std::uint32_t>(csv.size()));
}

void CounterExtension::ConsoleSignOut(RequestContext& context) {
  // Only a signed-in POST ends the sessions: a stray link cannot sign anyone out.
  if (IsPost(context) && ConsoleSignedIn(context)) sessions_.SignOut(SystemWallClock());
  // The cookie is cleared and r set to signed-out on every call, so the next GET shows the
  // signed-out sentence even when no session was ended.
  ConsoleRedirect(context, ConsoleUrl({}, {}, {}, "signed-out"),
                  SessionCookieField({}, ConsoleSecure(context)));
}

DispatchResult CounterExtension::CallCommand(RequestContext& context, char* requestText,
                                             char* commandText) {
  char type[512];
  const std::string_view contentType =
      ReadServerVariable(context.request, "CONTENT_TYPE", type, sizeof type).value_or("");
  // Only a multipart ConsoleImport is rewritten; every other command and content type goes to the
  // base dispatcher unchanged.
  if (commandText == nullptr || requestText == nullptr ||
      !EqualsNoCase(commandText, "ConsoleImport") ||
      !TrimBlanks(contentType).starts_with("multipart/")) {
    return ExtensionServer::CallCommand(context, requestText, commandText);
  }
  // A NUL inside the file ends the body here, so its part has no end: the import is refused
  // as one without a file, never done on a part of it.
  const std::string_view body(requestText);
  // The file becomes an ordinary form field so that the usual parameter parsing reads it; with no
  // csv part the form is "csv=" with an empty value.
  std::string form = "csv=";
  if (std::optional<std::string_view> file = MultipartField(body, contentType, "csv")) {
    AppendFormEncoded(form, *file);
  }
  return ExtensionServer::CallCommand(context, form.data(), commandText);
}

}  // namespace vormel
