#include "service/counter_extension.h"

#include <cstring>

#include "manager/maintenance.h"
#include "manager/service_page.h"
#include "platform/strings.h"
#include "resources/string_ids.h"

namespace vormel {

CounterExtension::CounterExtension() : ExtensionServer('&') {}

CounterExtension::~CounterExtension() = default;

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

void CounterExtension::List(RequestContext& context, const char* pass) {
  if (store_.PasswordMatches(pass)) {
    WriteServicePage(context, "", pass);
  } else {
    metrics_.CountSignInFailure();
    WriteAuthFailurePage(context);
  }
}

void CounterExtension::Command(RequestContext& context, const char* type, const char* name,
                               const char* desc, const char* pass) {
  if (!store_.PasswordMatches(pass)) {
    metrics_.CountSignInFailure();
    WriteAuthFailurePage(context);
    return;
  }
  WriteServicePage(context, ApplyMaintenanceCommand(store_, type, name, desc), pass);
}

void CounterExtension::WriteServicePage(RequestContext& context, const char* message,
                                        const char* pass) {
  vormel::WriteServicePage(*this, context, store_, message, pass);
}

void CounterExtension::WriteAuthFailurePage(RequestContext& context) {
  vormel::WriteAuthFailurePage(*this, context);
}

}  // namespace vormel
