#pragma once

// The window builder: every window of the program is built once, hidden, in a fixed order (later
// windows read the records of earlier ones), and only shown and hidden afterwards. The start-up
// shows the login window first and runs this right after (handoff::EnsureWindowsBuilt).

namespace tolvi {

// Builds every window (GUI thread, after the configuration is loaded) and connects the post-login
// refresh to the windows that take part in it. A window already built is skipped.
void CreateUI();

} // namespace tolvi
