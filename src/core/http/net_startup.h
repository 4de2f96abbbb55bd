#pragma once

// The network steps of start-up, run once before any window or background task exists:
//
//   if (!PatchWindows7DOH()) SwitchDohServer();   // or SetUpDoh() for the first two steps
//   EnableDoh();
//   SetTLSRootCAs();

#include "core/http/tls_config.h"

#include <string>
#include <string_view>

namespace tolvi {

// The resolver set-up of Windows 7 and 8 (the server switch, done before the general one); on
// every other system, and so always here, it changes nothing and returns false.
bool PatchWindows7DOH();

// When the system resolver knows the DNS-over-HTTPS resolver's host name, the resolver's server
// becomes that name instead of its IP address.
void SwitchDohServer();

// Sets DohEnabled when DoResolve (still on the system resolver) finds an address for the
// resolver's host name.
void EnableDoh();

// PatchWindows7DOH, then SwitchDohServer unless it handled the set-up, then EnableDoh.
void SetUpDoh();

// Probes the Zelquorn web site through DefaultClient; on any failure the shared trust store
// becomes `fallbackBundle` alone (the bundle built into the program unless a test gives one).
// Returns whether the fallback was engaged.
bool SetTLSRootCAs(std::string_view fallbackBundle = EmbeddedRootCABundle());

} // namespace tolvi
