// The two page writers of the service manager: the page listing every counter with its form
// and samples, and the authorization-failure page. They read the store's settings and walk its
// table under the table's shared hold; the frame's server object writes the page's frame.
#pragma once

#include "extension/extension_server.h"
#include "store/counter_store.h"

namespace vormel {

// The service manager page, with `message` (empty for none) above the form and `pass` in its
// hidden field.
void WriteServicePage(ExtensionServer& frame, RequestContext& context, const CounterStore& store,
                      const char* message, const char* pass);

// The page answering a wrong password.
void WriteAuthFailurePage(ExtensionServer& frame, RequestContext& context);

}  // namespace vormel
