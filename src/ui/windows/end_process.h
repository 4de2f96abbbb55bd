#pragma once

// Ends the program at once, without the shut-down steps: for the ways out before the event loop
// (a second instance, a configuration that cannot be loaded), after the stop tasks have run, and
// for the updater's start. Background tasks may still be running, so no static destructor runs;
// the translation store is closed (its queued rows written) and the private temp folder removed
// first.

namespace tolvi {

[[noreturn]] void EndProcessNow(int status);

} // namespace tolvi
