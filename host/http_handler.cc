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
  std::string page;
  page.reserve(2048);
  page +=
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\"><title>Vormel sign-in</title></head>\n"
      "<body>\n<h1>Vormel</h1>\n<form method=\"post\" action=\"";
  page.append(mount);
  page +=
      "/Vormel.dll?list\">\n"
      "<label>Password <input type=\"password\" name=\"pass\" autofocus></label>\n"
      "<button type=\"submit\">Sign in</button>\n"
      "<button type=\"submit\" formaction=\"";
  page.append(mount);
  page +=
      "/Vormel.dll?export\">Export</button>\n"
      "<p><label>Counters file <input type=\"file\" id=\"csvfile\" accept=\".csv,text/csv\">"
      "</label>\n"
      "<button type=\"button\" id=\"import\" data-action=\"";
  page.append(mount);
  // The file goes out byte for byte, percent-encoded by hand: a form would re-encode it in the
  // page's character set. The answer is the manager page, shown at its own address so that its
  // relative links and form work.
  page +=
      "/Vormel.dll?import\">Import</button></p>\n"
      "</form>\n"
      "<script>\n"
      "document.getElementById('import').addEventListener('click', async (event) => {\n"
      "  const file = document.getElementById('csvfile').files[0];\n"
      "  if (!file) return;\n"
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
      "  const html = await response.text();\n"
      "  history.replaceState(null, '', action);\n"
      "  document.open();\n"
      "  document.write(html);\n"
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
