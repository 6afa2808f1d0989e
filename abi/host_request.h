// What vormel-host tells the module about a request beyond what a client sends: server
// variables whose names do not begin with HTTP_, so no request field can stand for them.
#pragma once

namespace vormel {

// "1" on the host's own request for the module's figures (its /metrics); absent on every
// request from a client, so the module gives its figures to nobody else.
inline constexpr char kFiguresRequestVariable[] = "VORMEL_FIGURES_REQUEST";

}  // namespace vormel
