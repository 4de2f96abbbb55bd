#pragma once

// The X resource database of a display (the RESOURCE_MANAGER property that xrdb and desktop
// settings daemons set). Its "Xft.dpi" is the dpi the user asked for; without it an X display
// has no logical dpi of its own, whatever its physical size suggests.

#include <optional>
#include <string_view>

namespace tolvi {

// "Xft.dpi" of a resource text ("Xft.dpi:\t120\n..."), when it is a positive number.
std::optional<double> XftDpiFromResources(std::string_view resources);

// "Xft.dpi" of the display `displayName` (null: $DISPLAY); nothing when the display cannot be
// opened or sets none.
std::optional<double> ReadXftDpi(const char* displayName = nullptr);

} // namespace tolvi
