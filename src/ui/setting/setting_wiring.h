#pragma once

namespace tolvi {

// Registers the settings window's hand-offs: its builder, its filling after each login, its
// showing from the translation window and the workbench, and the settings save (start-up).
void WireSettingWindow();

} // namespace tolvi
