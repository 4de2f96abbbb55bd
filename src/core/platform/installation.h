#pragma once

#include <string>

namespace tolvi {

// The folder that holds this program's executable (symlinks resolved, no trailing "/"); the
// local engine programs that this installation owns live below it.
const std::string& InstallationFolder();

} // namespace tolvi
