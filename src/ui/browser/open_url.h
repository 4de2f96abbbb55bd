#pragma once

// Opening an address in the user's default browser. Addresses come from the config centre or
// the user's settings, so only http and https are opened: the desktop's opener would also run
// file: and custom-scheme handlers.

#include <string>

namespace tolvi {

// True for an address whose scheme is http or https (any case) and that names a host.
bool IsWebUrl(const std::string& url);

// Opens a web address in the default browser (GUI thread); anything else is logged and dropped.
// Returns whether it was handed to the browser.
bool OpenWebUrl(const std::string& url);

} // namespace tolvi
