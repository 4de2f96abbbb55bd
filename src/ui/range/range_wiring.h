#pragma once

// Registers the hand-offs of the range frame, the multi-range window, the range selection, the
// result display and the edit-original window, and their signal-hub handlers.

namespace tolvi {

// Called once by WireModules, before the windows are built.
void WireRangeWindows();

} // namespace tolvi
