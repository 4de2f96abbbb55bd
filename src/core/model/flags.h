#pragma once

// Process-wide flags and values shared by the GUI thread and the background tasks. Flags are
// atomics; values that are set once at start-up before any task runs are atomics too, so that a
// late writer (a test, a settings change) never races a reader.

#include <atomic>

namespace tolvi {

extern std::atomic<bool> IsQuitting;   // set first at shut-down
extern std::atomic<bool> IsCoverMode;  // overlay mode is on
extern std::atomic<bool> IsTransError; // the last real-time cycle showed an error
extern std::atomic<bool> IsMangaDebug; // the manga clients and renderers write debug dumps
extern std::atomic<bool> IsVoVev;      // the "vovev" marker file exists
extern std::atomic<bool> IsAutoLogin;  // the current login was an automatic one

// The screen scale (1.0 = 96 dpi); design pixels are multiplied by it.
extern std::atomic<double> ScreenRate;

} // namespace tolvi
