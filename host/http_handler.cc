/*
 * Answers the host's own requests and passes the rest to the module. RouteFor picks a Route from
 * the path, and HandleRequest serves the sign-in page, the metrics text and the health answer
 * itself. It hands the module path to the module's proc through ModuleCall and answers any other
 * path with HostErrorReply. The metrics and health routes also call the module, with a request
 * rewritten to the module path and a query naming the module's own command. The methods allowed
 * depend on the route, and a POST to the module from a foreign origin is refused.
 */
#include "host/http_handler.h"

#include <algorithm>

#include "abi/ascii.h"
#include "host/request_guard.h"

namespace vormel {

// Fixed paths are checked before the mount, so "/", "/healthz" and (with metrics on) "/metrics"
// win even when the mount is empty.
Route RouteFor(std::string_view path, std::string_view mount, bool metrics) {
  if (path == "/") return Route::kSignIn;
  if (metrics && path == "/metrics") return Route::kMetrics;
  if (path == "/healthz") return Route::kHealth;
  // The size test comes first so the index stays in range. With mount "/cgi", "/cgi" and
  // "/cgix/Vormel.dll" give kNotFound, and "/cgi/" gives kSignIn.
  if (!path.starts_with(mount) || path.size() <= mount.size() || path[mount.size()] != '/') {
    return Route::kNotFound;
  }
  std::string_view file = path.substr(mount.size() + 1);
  if (file.empty()) return Route::kSignIn;
  // The file name is matched in any case, so "vormel.DLL" reaches the module too; any other name
  // under the mount is not found.
  return EqualsNoCase(file, "Vormel.dll") ? Route::kModule : Route::kNotFound;
}

// Builds a self-contained page whose one password field serves every button. Each button posts to
// the module with a different command in the query: console, list, export or import.
std::string SignInPage(std::string_view mount) {
  const std::string module = std::string(mount) + "/Vormel.dll";
  std::string page;
  page.reserve(6144);
  // The console's look: one inline style sheet, no file to fetch, light and dark by the
  // reader's setting, one column that fits 390 px.
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Vormel sign-in</title>\n"
      "<style>\n"
      ":root{color-scheme:light dark;--bg:#f5f6f8;--fg:#1b1f24;--muted:#4f5863;--card:#fff;"
      "--line:#c9d1d9;--accent:#0550ae;--on-accent:#fff;--err-bg:#ffebe9;--err-fg:#a40e26;"
      "--focus:#0969da}\n"
      "@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#a2acb7;"
      "--card:#161b22;--line:#3b434d;--accent:#58a6ff;--on-accent:#0d1117;--err-bg:#3a1418;"
      "--err-fg:#ffa198;--focus:#79c0ff}}\n"
      "*{box-sizing:border-box}\n"
      "body{margin:0;background:var(--bg);color:var(--fg);"
      "font:16px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,Helvetica,Arial,sans-serif}\n"
      "main{max-width:440px;margin:0 auto;padding:10vh 16px 48px}\n"
      "section{background:var(--card);border:1px solid var(--line);border-radius:10px;"
      "padding:16px;margin:16px 0}\n"
      "h1{font-size:1.6rem;margin:0 0 8px}\n"
      "h2{font-size:1.2rem;margin:0 0 8px}\n"
      "p{margin:4px 0 12px}\n"
      ".muted{color:var(--muted);font-size:.9rem}\n"
      "label{display:block;font-weight:600;margin:8px 0 4px}\n"
      "input{width:100%;font:inherit;color:inherit;background:var(--bg);"
      "border:1px solid var(--muted);border-radius:6px;padding:8px 10px}\n"
      ":focus-visible{outline:3px solid var(--focus);outline-offset:2px}\n"
      "button{display:inline-block;font:inherit;font-weight:600;border:1px solid var(--accent);"
      "border-radius:6px;padding:8px 16px;margin-top:12px;cursor:pointer;"
      "background:var(--accent);color:var(--on-accent)}\n"
      ".primary{width:100%}\n"
      ".quiet{background:transparent;color:var(--accent)}\n"
      ".row{display:flex;flex-wrap:wrap;gap:0 8px}\n"
      "#result{border:1px solid;border-radius:8px;padding:12px 16px;margin:16px 0 0;"
      "font-weight:600;background:var(--err-bg);color:var(--err-fg)}\n"
      "#result:empty{display:none}\n"
      "</style></head>\n"
      "<body><main>\n<form method=\"post\" action=\"";
  // The form's own action, used by the primary button, is the console command.
  page += module;
  page +=
      "?console\">\n<section>\n<h1>Vormel</h1>\n"
      "<p>Sign in with the manager's password to see and change your counters.</p>\n"
      "<label for=\"pass\">Password</label>\n"
      "<input type=\"password\" id=\"pass\" name=\"pass\" autocomplete=\"current-password\" "
      "autofocus>\n"
      "<button type=\"submit\" class=\"primary\">Sign in</button>\n</section>\n"
      "<section aria-labelledby=\"more\">\n<h2 id=\"more\">With the same password</h2>\n"
      "<div class=\"row\">\n<button type=\"submit\" class=\"quiet\" id=\"manager\" formaction=\"";
  // A formaction overrides the form's action for this button only, so the same password goes to
  // the list command.
  page += module;
  page +=
      "?list\">Compatible service manager</button>\n"
      "<button type=\"submit\" class=\"quiet\" formaction=\"";
  page += module;
  page +=
      "?export\">Export counters (CSV)</button>\n</div>\n"
      "<label for=\"csvfile\">Counters file to import</label>\n"
      "<input type=\"file\" id=\"csvfile\" accept=\".csv,text/csv\">\n"
      "<div class=\"row\"><button type=\"button\" class=\"quiet\" id=\"import\" data-action=\"";
  // The import button is type="button", so it submits nothing itself. The script reads this
  // data-action and posts the file's bytes with fetch.
  page += module;
  // The file goes out byte for byte, percent-encoded by hand: a form would re-encode it in the
  // page's character set. The answer is the manager page, shown at its own address so that its
  // relative links and form work; a refusal is one line of text, shown here.
  page +=
      "?import\">Import</button></div>\n"
      "</section>\n"
      "<p id=\"result\" role=\"status\"></p>\n"
      "</form>\n</main>\n"
      "<script>\n"
      "document.getElementById('import').addEventListener('click', async (event) => {\n"
      "  const result = document.getElementById('result');\n"
      "  const file = document.getElementById('csvfile').files[0];\n"
      "  if (!file) {\n"
      "    result.textContent = 'Choose a counters file to import first.';\n"
      "    return;\n"
      "  }\n"
      "  const bytes = new Uint8Array(await file.arrayBuffer());\n"
      "  let csv = '';\n"
      "  for (const b of bytes) {\n"
      "    const c = String.fromCharCode(b);\n"
      "    csv += /[A-Za-z0-9,.\\/:;_~-]/.test(c) ? c : '%' + (b < 16 ? '0' : '') + "
      "b.toString(16);\n"
      "  }\n"
      "  const pass = encodeURIComponent(event.target.form.elements.pass.value);\n"
      "  const action = event.target.dataset.action;\n"
      "  const response = await fetch(action, {method: 'POST', body: 'pass=' + pass + '&csv=' + "
      "csv,\n"
      "    headers: {'Content-Type': 'application/x-www-form-urlencoded'}});\n"
      "  const text = await response.text();\n"
      "  if (!response.ok) {\n"
      "    result.textContent = text.trim();\n"
      "    return;\n"
      "  }\n"
      "  history.replaceState(null, '', action);\n"
      "  document.open();\n"
      "  document.write(text);\n"
      "  document.close();\n"
      "});\n"
      "</script>\n"
      "</body></html>\n";
  return page;
}

// Replaces whatever the reply held with a small HTML page naming the status. For 404, the title is
// "404" followed by its reason phrase, and the heading is that reason. Callers add their Allow
// field only after this call, since it resets the fields.
void HostErrorReply(int status, Reply& reply) {
  reply.Clear();
  reply.status = status;
  reply.fields = "Content-Type: text/html\r\n";
  std::string_view reason = ReasonPhrase(status);
  reply.body_storage = "<html><head><title>";
  reply.body_storage += std::to_string(status);
  reply.body_storage += ' ';
  reply.body_storage += reason;
  reply.body_storage += "</title></head><body><h1>";
  reply.body_storage += reason;
  reply.body_storage += "</h1></body></html>\n";
  reply.OwnBody();
}

// Asks the module for its figures with an internal GET "?metrics" that carries the client's
// addresses and is marked as a figures request. The body is used only when the answer is a 200
// with a text/plain type. Otherwise, the result is empty and the metrics page shows the host's
// figures alone.
std::string ModuleMetrics(const HandlerConfig& config, const ModuleRequest& request,
                          ModuleCall& call) {
  std::string path = config.mount + "/Vormel.dll";
  ModuleRequest internal;
  internal.method = "GET";
  internal.path = path;
  internal.query = "metrics";
  internal.version = request.version;
  internal.remote_addr = request.remote_addr;
  internal.remote_port = request.remote_port;
  internal.server_addr = request.server_addr;
  internal.server_port = request.server_port;
  internal.path_translated = request.path_translated;
  internal.figures_request = true;
  Reply answer;
  call.Run(config.proc, internal, answer);
  std::string_view type = FindHeader(answer.fields, "Content-Type").value_or("");
  if (answer.status != 200 || !type.starts_with("text/plain")) return {};
  std::string text(answer.body);
  // Ends the module's text with a newline, so a last line without one still ends the document
  // cleanly.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

void HandleRequest(const HandlerConfig& config, const ModuleRequest& request, ModuleCall& call,
                   Reply& reply) {
  // The metrics route exists only when the configuration holds a metrics source.
  const Route route = RouteFor(request.path, config.mount, config.metrics != nullptr);
  // The routes the host answers itself take GET and HEAD only. Any other method gets a 405 naming
  // both.
  if ((route == Route::kSignIn || route == Route::kMetrics || route == Route::kHealth) &&
      request.method != "GET" && request.method != "HEAD") {
    HostErrorReply(405, reply);
    reply.fields += "Allow: GET, HEAD\r\n";
    return;
  }
  switch (route) {
    case Route::kModule:
      // HEAD would have to run the command to learn the GET's headers, and an image request
      // advances its counter: the module serves GET and POST only.
      if (EqualsNoCase(request.method, "HEAD")) {
        HostErrorReply(405, reply);
        reply.fields += "Allow: GET, POST\r\n";
        return;
      }
      // Every POST, not only List and Command: the module matches command names in several
      // spellings, and a second parser here could disagree with it.
      if (EqualsNoCase(request.method, "POST") && IsForeignOrigin(request.headers)) {
        HostErrorReply(403, reply);
        return;
      }
      call.Run(config.proc, request, reply);
      GuardModulePage(reply);
      return;
    case Route::kMetrics: {
      // The host's figures come first, and the module's figures, when it gives any, follow them.
      std::string text = config.metrics->Render();
      text += ModuleMetrics(config, request, call);
      reply.Clear();
      reply.fields =
          "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
          "Cache-Control: no-store\r\n";
      reply.body_storage = std::move(text);
      reply.OwnBody();
      return;
    }
    case Route::kSignIn:
      reply.Clear();
      reply.fields = "Content-Type: text/html; charset=utf-8\r\n";
      AddPageHeaders(reply.fields);
      reply.body_storage = SignInPage(config.mount);
      reply.OwnBody();
      return;
    case Route::kHealth: {
      // The module judges its own health: its `health` command, called like any other. A
      // module without one (its counters are in the settings file) is healthy while loaded.
      const std::string path = config.mount + "/Vormel.dll";
      // The copy keeps the client's method, addresses and headers. Only the path, query and body
      // are replaced, so the module sees a health call on its own address.
      ModuleRequest health = request;
      health.path = path;
      health.query = "health";
      health.body = {};
      call.Run(config.proc, health, reply);
      // A 501 is taken to mean the module has no health command, and the reply becomes a plain
      // "ok". Any other answer, a failing one included, goes out as the module wrote it.
      if (reply.status == 501) {
        reply.Clear();
        reply.fields = "Content-Type: text/plain\r\nCache-Control: no-store\r\n";
        reply.body_storage = "ok\n";
        reply.OwnBody();
      }
      return;
    }
    case Route::kNotFound:
      // A path outside the fixed ones and the module's own address under the mount gets the host's
      // 404 page.
      HostErrorReply(404, reply);
      return;
  }
}

}  // namespace vormel
