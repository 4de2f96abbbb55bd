#pragma once

// Connects the modules that the shell calls through hand-offs and settings sources.

namespace tolvi {

// Called once at start-up after the configuration is loaded and before the windows are built.
void WireModules();

} // namespace tolvi
