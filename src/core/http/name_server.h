#pragma once

// Plain DNS (UDP, TCP on truncation) through the name server of the SystemResolver endpoint:
// the system's own configuration by default, or the one address the entry names, so that tests
// and the local stand-in keep every look-up on this machine.
//
//   auto txt = QueryNameServer("_dictinfo.zelquorn.example", dns::TypeTXT);

#include "core/http/dns_message.h"
#include "core/result.h"

#include <string>
#include <vector>

namespace tolvi {

// Whether the SystemResolver entry leaves look-ups to the system's configuration.
bool UsesSystemNameServer();

// The answer records of `type` for `name`, asked of the SystemResolver entry's name server.
// NXDOMAIN and empty answers give an empty list. Blocking (the resolver's own time-outs).
Result<std::vector<dns::Record>> QueryNameServer(const std::string& name, uint16_t type);

// The same, asked of `server`: "system", or an IPv4 address with an optional port (53).
Result<std::vector<dns::Record>> QueryNameServerAt(const std::string& server, const std::string& name,
                                                   uint16_t type);

} // namespace tolvi
