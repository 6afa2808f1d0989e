#include "service/counter_extension.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/day_date.h"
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

// The headers of every JSON answer (value, history): any page may read it, never from a cache.
constexpr char kJsonHeaders[] =
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-cache\r\n";
constexpr char kNoSuchCounter[] = "no such counter";
// The days a history answer gives when the request names none.
constexpr int kDefaultHistoryAnswerDays = 30;

std::string ModuleText(unsigned id) {
  char text[256];
  LoadModuleString(moduleInstance, id, text, sizeof text);
  return text;
}

// Sets the status; the JSON body that says why.
std::string JsonRefusal(RequestContext& context, DWORD status, std::string_view error) {
  context.request->dwHttpStatusCode = status;
  std::string body = "{\"error\":";
  AppendJsonString(body, error);
  return body + "}";
}

// The days a history answer gives for the request's `days` (empty: the default), at most the
// `kept` days; false when it is not a whole number from 1.
bool HistoryAnswerDays(std::string_view days, int kept, int& count) {
  count = std::min(kDefaultHistoryAnswerDays, kept);
  if (days.empty()) return true;
  std::int64_t asked = 0;
  for (const char c : days) {
    if (c < '0' || c > '9') return false;
    asked = std::min<std::int64_t>(asked * 10 + (c - '0'), kMaxHistoryDays + 1);
  }
  count = static_cast<int>(std::min<std::int64_t>(asked, kept));
  return asked >= 1;
}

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
  std::uint64_t today = 0;
  const bool history = store_.HistoryDays() > 0;
  // A name with a leading blank could only find a deleted entry.
  if (valuePublic_ && PassesFirstByteTest(name)) {
    found = store_.FindValue(name, value) && (!history || store_.RecentHits(name, 1, today));
  }
  AddResponseHeader(context, kJsonHeaders);
  std::string body;
  if (store_.SharedStoreNeverReached()) {
    body = JsonRefusal(context, 503, ModuleText(IDS_ERROR_STORE_UNAVAILABLE));
  } else if (!found) {
    body = JsonRefusal(context, 404, kNoSuchCounter);
  } else {
    body = "{\"name\":";
    const bool utf8 = AppendJsonString(body, name);
    body += ",\"value\":" + std::to_string(value);
    // A name that is not UTF-8 came in its Latin-1 reading: said so, the bytes are exact.
    if (!utf8) body += ",\"nameEncoding\":\"latin1\"";
    if (history) body += ",\"today\":" + std::to_string(today);
    body += "}";
  }
  if (context.stream) context.stream->Write(body.data(), static_cast<std::uint32_t>(body.size()));
}

void CounterExtension::History(RequestContext& context, const char* name, const char* days) {
  const int kept = store_.HistoryDays();
  int count = 0;
  const bool daysValid = HistoryAnswerDays(days, kept, count);
  std::vector<std::uint32_t> hits(static_cast<std::size_t>(count));
  AddResponseHeader(context, kJsonHeaders);
  std::string body;
  if (store_.SharedStoreNeverReached()) {
    body = JsonRefusal(context, 503, ModuleText(IDS_ERROR_STORE_UNAVAILABLE));
  } else if (kept == 0) {
    body = JsonRefusal(context, 404, ModuleText(IDS_JSON_NO_HISTORY));
  } else if (!daysValid) {
    char text[256];
    std::snprintf(text, sizeof text, ModuleText(IDS_JSON_BAD_DAYS).c_str(), kept);
    body = JsonRefusal(context, 400, text);
  } else if (!valuePublic_ || !PassesFirstByteTest(name) ||
             !store_.CounterDays(name, count, hits.data())) {
    body = JsonRefusal(context, 404, kNoSuchCounter);
  } else {
    body = "{\"name\":";
    const bool utf8 = AppendJsonString(body, name);
    if (!utf8) body += ",\"nameEncoding\":\"latin1\"";
    body += ",\"days\":[";
    const std::int32_t today = store_.Today();
    for (int k = 0; k < count; ++k) {
      char date[kDateTextSize];
      FormatDate(today - (count - 1 - k), date);
      body += k == 0 ? "{\"date\":\"" : ",{\"date\":\"";
      body += date;
      body += "\",\"hits\":" + std::to_string(hits[static_cast<std::size_t>(k)]) + "}";
    }
    body += "]}";
  }
  if (context.stream) context.stream->Write(body.data(), static_cast<std::uint32_t>(body.size()));
}

// Export and Import take the same password as List and Command, through the same throttle.
void CounterExtension::Export(RequestContext& context, const char* pass, const char* history) {
  if (!SignInForExchange(context, pass)) return;
  const bool days = std::strcmp(history, "yes") == 0;
  const std::string csv = days ? ExportHistory(store_) : ExportCounters(store_);
  const std::string headers =
      "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=\"" +
      ExportFileName(days) + "\"\r\nCache-Control: no-store\r\n";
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
