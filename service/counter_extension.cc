#include "service/counter_extension.h"

#include <cstring>
#include <string>

#include "exchange/json_text.h"
#include "extension/server_variable.h"
#include "manager/exchange.h"
#include "manager/maintenance.h"
#include "manager/name_rules.h"
#include "manager/service_page.h"
#include "platform/clock.h"
#include "platform/process_exit.h"
#include "platform/strings.h"
#include "resources/string_ids.h"
#include "store/decimal.h"
#ifdef VORMEL_HAVE_REDIS
#include "store/redis/redis_store.h"
#endif

namespace vormel {

namespace {

#ifdef VORMEL_HAVE_REDIS
constexpr SharedStoreFactory kSharedStores = &OpenRedisStore;
#else
constexpr SharedStoreFactory kSharedStores = nullptr;
#endif

}  // namespace

// A process that exits with the module loaded skips static destruction on Windows (see
// platform/process_exit.h); the unload's order still holds: final pass, event, server pointer.
CounterExtension::CounterExtension() : CounterExtension(nullptr) {}

CounterExtension::CounterExtension(const BackendMaker& backend)
    : ExtensionServer('&'), store_(kSharedStores, backend) {
  // The settings of who counts, from the store's one read of section global.
  char window[256];
  char bots[256];
  char referers[SettingList::kTextCapacity + 1];
  char proxies[SettingList::kTextCapacity + 1];
  char visible[256];
  char proxyCap[256];
  store_.GlobalSetting("window", window, sizeof window);
  store_.GlobalSetting("bots", bots, sizeof bots);
  store_.GlobalSetting("referers", referers, sizeof referers);
  store_.GlobalSetting("proxies", proxies, sizeof proxies);
  store_.GlobalSetting("public", visible, sizeof visible);
  store_.GlobalSetting("proxycap", proxyCap, sizeof proxyCap);
  countPolicy_.Configure(ParseDecimal64(window), std::strcmp(bots, "skip") == 0, referers, proxies,
                         ParseDecimal64(proxyCap));
  valuePublic_ = std::strcmp(visible, "no") != 0;
  SetProcessExitHandler(
      [](void* self) {
        auto* server = static_cast<CounterExtension*>(self);
        server->store_.Shutdown();
        if (activeServer == server) activeServer = nullptr;
      },
      this);
}

CounterExtension::~CounterExtension() { SetProcessExitHandler(nullptr, nullptr); }

BOOL CounterExtension::GetExtensionVersion(HSE_VERSION_INFO* info) {
  ExtensionServer::GetExtensionVersion(info);
  char description[256];
  LoadModuleString(moduleInstance, IDS_EXTENSION_DESCRIPTION, description, sizeof description);
  std::size_t length = std::strlen(description);
  if (length >= sizeof info->lpszExtensionDesc) length = sizeof info->lpszExtensionDesc - 1;
  std::memcpy(info->lpszExtensionDesc, description, length);
  info->lpszExtensionDesc[length] = '\0';
  return TRUE;
}

BOOL CounterExtension::TerminateExtension(DWORD) { return TRUE; }

CounterExtension::SignInAnswer CounterExtension::CheckSignIn(RequestContext& context,
                                                             const char* pass, bool emptyIsAGuess) {
  char remote[64];
  // As long as the host's whole header may be: a longer field must not hide the client.
  char forwarded[8192];
  std::string_view address =
      ReadServerVariable(context.request, "REMOTE_ADDR", remote, sizeof remote).value_or("");
  // Behind a listed proxy the client is the one its X-Forwarded-For names, as for the visitor
  // window; one that cannot be read shares the record of all such, not the proxy's.
  if (countPolicy_.proxies().Trusts(address)) {
    const std::optional<std::string_view> chain =
        ReadServerVariable(context.request, "HTTP_X_FORWARDED_FOR", forwarded, sizeof forwarded);
    address = chain ? ClientAddress(address, *chain, countPolicy_.proxies()) : "";
  }
  const std::int64_t now = MonotonicMs();
  if (const std::int64_t lockedMs = throttle_.LockedForMs(address, now); lockedMs > 0) {
    return {false, lockedMs};
  }
  if (store_.PasswordMatches(pass)) {
    throttle_.Succeeded(address, now);
    return {true, 0};
  }
  if (!emptyIsAGuess && pass[0] == '\0') return {};
  if (!throttle_.Failed(address, now)) return {};
  // This wrong password began a lockout (or a pause of every client): it is told so at once.
  metrics_.CountSignInLockout();
  return {false, throttle_.LockedForMs(address, now)};
}

bool CounterExtension::SignIn(RequestContext& context, const char* pass, bool* lockedOut) {
  const SignInAnswer answer = CheckSignIn(context, pass);
  if (lockedOut != nullptr) *lockedOut = answer.lockedForMs > 0;
  return answer.opened;
}

bool CounterExtension::SignInForExchange(RequestContext& context, const char* pass) {
  const SignInAnswer answer = CheckSignIn(context, pass, false);
  if (answer.opened) return true;
  metrics_.CountSignInFailure();
  if (answer.lockedForMs == 0) {
    WritePlainLine(context, 403,
                   pass[0] == '\0' ? IDS_EXCHANGE_NO_PASSWORD : IDS_EXCHANGE_WRONG_PASSWORD);
    return false;
  }
  // Whole seconds, rounded up: a client that waits as told finds the lock over.
  const long long seconds = (answer.lockedForMs + 999) / 1000;
  const std::string retry = "Retry-After: " + std::to_string(seconds) + "\r\n";
  AddResponseHeader(context, retry.c_str());
  WritePlainLine(context, 429, IDS_EXCHANGE_LOCKED_OUT, seconds);
  return false;
}

void CounterExtension::WritePlainLine(RequestContext& context, DWORD status, unsigned stringId,
                                      long long number) {
  context.request->dwHttpStatusCode = status;
  AddResponseHeader(context,
                    "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n");
  char text[256];
  LoadModuleString(moduleInstance, stringId, text, sizeof text);
  std::string line = text;
  if (const std::size_t slot = line.find("%d"); slot != std::string::npos) {
    line.replace(slot, 2, std::to_string(number));
  }
  line += '\n';
  if (context.stream) context.stream->Write(line.data(), static_cast<std::uint32_t>(line.size()));
}

void CounterExtension::List(RequestContext& context, const char* pass) {
  if (SignIn(context, pass)) {
    WriteServicePage(context, "", pass);
  } else {
    metrics_.CountSignInFailure();
    WriteAuthFailurePage(context);
  }
}

void CounterExtension::Command(RequestContext& context, const char* type, const char* name,
                               const char* desc, const char* pass) {
  if (!SignIn(context, pass)) {
    metrics_.CountSignInFailure();
    WriteAuthFailurePage(context);
    return;
  }
  char message[256];
  LoadModuleString(moduleInstance, ApplyMaintenanceCommand(store_, type, name, desc), message,
                   sizeof message);
  WriteServicePage(context, message, pass);
}

void CounterExtension::Value(RequestContext& context, const char* name) {
  bool found = false;
  std::int32_t value = 0;
  // A name with a leading blank could only find a deleted entry.
  if (valuePublic_ && PassesFirstByteTest(name)) {
    found = store_.FindValue(name, value);
  }
  AddResponseHeader(context,
                    "Content-Type: application/json\r\n"
                    "Access-Control-Allow-Origin: *\r\n"
                    "Cache-Control: no-cache\r\n");
  std::string body;
  if (store_.SharedStoreNeverReached()) {
    context.request->dwHttpStatusCode = 503;
    char unavailable[256];
    LoadModuleString(moduleInstance, IDS_ERROR_STORE_UNAVAILABLE, unavailable, sizeof unavailable);
    body = "{\"error\":";
    AppendJsonString(body, unavailable);
    body += "}";
  } else if (!found) {
    context.request->dwHttpStatusCode = 404;
    body = "{\"error\":\"no such counter\"}";
  } else {
    body = "{\"name\":";
    const bool utf8 = AppendJsonString(body, name);
    body += ",\"value\":" + std::to_string(value);
    // A name that is not UTF-8 came in its Latin-1 reading: said so, the bytes are exact.
    if (!utf8) body += ",\"nameEncoding\":\"latin1\"";
    body += "}";
  }
  if (context.stream) context.stream->Write(body.data(), static_cast<std::uint32_t>(body.size()));
}

// Export and Import take the same password as List and Command, through the same throttle.
void CounterExtension::Export(RequestContext& context, const char* pass) {
  if (!SignInForExchange(context, pass)) return;
  const std::string csv = ExportCounters(store_);
  const std::string headers =
      "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=\"" + ExportFileName() +
      "\"\r\nCache-Control: no-store\r\n";
  AddResponseHeader(context, headers.c_str());
  if (context.stream) context.stream->Write(csv.data(), static_cast<std::uint32_t>(csv.size()));
}

void CounterExtension::Import(RequestContext& context, const char* pass, const char* csv) {
  if (!SignInForExchange(context, pass)) return;
  if (context.WholeValue(csv).empty()) {
    WritePlainLine(context, 400, IDS_IMPORT_NO_FILE);
    return;
  }
  // The whole file: a NUL inside it must refuse the import, not cut the file short.
  const ImportMessage imported = ImportCounters(store_, context.WholeValue(csv));
  if (imported.stringId != 0) {
    char message[256];
    LoadModuleString(moduleInstance, imported.stringId, message, sizeof message);
    WriteServicePage(context, message, pass);
    return;
  }
  WriteServicePage(context, imported.text.c_str(), pass);
}

void CounterExtension::Health(RequestContext& context) {
  char line[320];
  if (!store_.Health(line, sizeof line)) context.request->dwHttpStatusCode = 503;
  AddResponseHeader(context, "Content-Type: text/plain\r\nCache-Control: no-store\r\n");
  context << line;
}

void CounterExtension::WriteServicePage(RequestContext& context, const char* message,
                                        const char* pass) {
  if (store_.SharedStoreNeverReached()) {
    // The table holds the settings file's counters, not the install's: none are shown.
    context.request->dwHttpStatusCode = 503;
    char unavailable[256];
    LoadModuleString(moduleInstance, IDS_ERROR_STORE_UNAVAILABLE, unavailable, sizeof unavailable);
    if (message[0] == '\0') message = unavailable;
    vormel::WriteServicePage(*this, context, store_, message, pass);
    return;
  }
  vormel::WriteServicePage(*this, context, store_, message, pass);
}

void CounterExtension::WriteAuthFailurePage(RequestContext& context) {
  vormel::WriteAuthFailurePage(*this, context);
}

}  // namespace vormel
