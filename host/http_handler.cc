#include "host/http_handler.h"

#include <algorithm>

#include "abi/ascii.h"
#include "host/request_guard.h"

namespace vormel {

Route RouteFor(std::string_view path, std::string_view mount, bool metrics) {
  if (path == "/") return Route::kSignIn;
  if (metrics && path == "/metrics") return Route::kMetrics;
  if (path == "/healthz") return Route::kHealth;
  if (!path.starts_with(mount) || path.size() <= mount.size() || path[mount.size()] != '/') {
    return Route::kNotFound;
  }
  std::string_view file = path.substr(mount.size() + 1);
  if (file.empty()) return Route::kSignIn;
  return EqualsNoCase(file, "Vormel.dll") ? Route::kModule : Route::kNotFound;
}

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
      ":root{color-scheme:light dark;--bg:#f5f6f8;--card:#fff;--text:#1b1f24;--muted:#555e68;"
      "--line:#c9d1d9;--accent:#0b5cad;--on-accent:#fff;--bad:#b42318;--good:#1a7f37}\n"
      "@media (prefers-color-scheme:dark){:root{--bg:#0f1419;--card:#1a2027;--text:#e6edf3;"
      "--muted:#a3adb8;--line:#3b4550;--accent:#5aa5f0;--on-accent:#0b1016;--bad:#ff8b7e;"
      "--good:#56d364}}\n"
      "*{box-sizing:border-box}\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "padding:1rem;background:var(--bg);color:var(--text);"
      "font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}\n"
      "main{width:100%;max-width:26rem;background:var(--card);border:1px solid var(--line);"
      "border-radius:12px;padding:1.5rem}\n"
      "h1{margin:0;font-size:1.5rem}\n"
      "h2{margin:0 0 .5rem;font-size:1rem}\n"
      "p{margin:.25rem 0 1rem;color:var(--muted)}\n"
      "label{display:block;font-weight:600;margin:.75rem 0 .25rem}\n"
      "input{width:100%;padding:.55rem .7rem;font:inherit;color:inherit;background:var(--bg);"
      "border:1px solid var(--line);border-radius:8px}\n"
      "button{font:inherit;padding:.55rem 1rem;border-radius:8px;border:1px solid var(--line);"
      "background:var(--card);color:var(--text);cursor:pointer}\n"
      "button:hover{border-color:var(--accent)}\n"
      ":focus-visible{outline:3px solid var(--accent);outline-offset:2px}\n"
      ".primary{width:100%;margin-top:1rem;background:var(--accent);border-color:var(--accent);"
      "color:var(--on-accent);font-weight:600}\n"
      "section{margin-top:1.5rem;padding-top:1rem;border-top:1px solid var(--line)}\n"
      ".row{display:flex;flex-wrap:wrap;gap:.5rem;margin-top:.5rem}\n"
      "#result{margin:1rem 0 0;font-weight:600;color:var(--bad)}\n"
      "#result:empty{display:none}\n"
      "</style></head>\n"
      "<body><main>\n<h1>Vormel</h1>\n"
      "<p>Sign in with the manager's password to see and change your counters.</p>\n"
      "<form method=\"post\" action=\"";
  page += module;
  page +=
      "?console\">\n"
      "<label for=\"pass\">Password</label>\n"
      "<input type=\"password\" id=\"pass\" name=\"pass\" autocomplete=\"current-password\" "
      "autofocus>\n"
      "<button type=\"submit\" class=\"primary\">Sign in</button>\n"
      "<section aria-labelledby=\"more\">\n<h2 id=\"more\">With the same password</h2>\n"
      "<div class=\"row\">\n<button type=\"submit\" id=\"manager\" formaction=\"";
  page += module;
  page +=
      "?list\">Compatible service manager</button>\n"
      "<button type=\"submit\" formaction=\"";
  page += module;
  page +=
      "?export\">Export counters (CSV)</button>\n</div>\n"
      "<label for=\"csvfile\">Counters file to import</label>\n"
      "<input type=\"file\" id=\"csvfile\" accept=\".csv,text/csv\">\n"
      "<div class=\"row\"><button type=\"button\" id=\"import\" data-action=\"";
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
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

void HandleRequest(const HandlerConfig& config, const ModuleRequest& request, ModuleCall& call,
                   Reply& reply) {
  const Route route = RouteFor(request.path, config.mount, config.metrics != nullptr);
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
      ModuleRequest health = request;
      health.path = path;
      health.query = "health";
      health.body = {};
      call.Run(config.proc, health, reply);
      if (reply.status == 501) {
        reply.Clear();
        reply.fields = "Content-Type: text/plain\r\nCache-Control: no-store\r\n";
        reply.body_storage = "ok\n";
        reply.OwnBody();
      }
      return;
    }
    case Route::kNotFound:
      HostErrorReply(404, reply);
      return;
  }
}

}  // namespace vormel
