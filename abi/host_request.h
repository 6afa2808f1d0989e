// What vormel-host tells the module about a request beyond what a client sends: server
// variables whose names do not begin with HTTP_, so no request field can stand for them.
#pragma once

namespace vormel {

// "1" on the host's own request for the module's figures (its /metrics); absent on every
// request from a client, so under vormel-host the module gives its figures to nobody else.
inline constexpr char kFiguresRequestVariable[] = "VORMEL_FIGURES_REQUEST";

// How vormel-host's SERVER_SOFTWARE begins ("Vormel/2.31"): under another web server (IIS), which
// has no /metrics of its own, the module's URL is the figures' address.
inline constexpr char kHostSoftwarePrefix[] = "Vormel/";

}  // namespace vormel
