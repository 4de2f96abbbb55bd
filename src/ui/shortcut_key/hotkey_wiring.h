#pragma once

namespace tolvi {

// Registers the hand-offs of the global hotkeys, the hotkey dialog, the word table and the
// keep-on-top loop (start-up, before CreateUI).
void WireHotkeys();

} // namespace tolvi
