#pragma once

// Program versions ("6.1.3"): dotted parts compared as numbers, so "6.1.10" is newer than
// "6.1.3". A missing part counts as 0 ("6.2" equals "6.2.0"); text after a part's digits
// ("3-beta") is compared byte-wise when the numbers are equal.

#include <string_view>

namespace tolvi {

// The version of this program, stamped into the local settings at every start.
inline constexpr const char* kAppVersion = "6.1.3";
// The build date shown beside the version.
inline constexpr const char* kAppBuildDate = "2025-10-21";

// Negative when a < b, 0 when equal, positive when a > b.
int CompareVersion(std::string_view a, std::string_view b);

// True when `latest` names a version newer than `current`; an empty `latest` never does.
bool IsNewerVersion(std::string_view latest, std::string_view current);

} // namespace tolvi
