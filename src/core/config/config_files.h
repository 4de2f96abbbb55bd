#pragma once

// Small helpers shared by the settings files: path cleaning for stored folder lists and the
// safe keeping of a settings file that could not be parsed.

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// The mode of `./config` and of every settings file in it: they hold passwords, tokens and keys.
inline constexpr unsigned kConfigFolderMode = 0700;
inline constexpr unsigned kConfigFileMode = 0600;

// Cleans a path lexically: repeated separators collapse, "." segments go, ".." segments remove
// the segment before them (and stay at the start of a relative path; they vanish after the
// root), and a trailing separator is dropped. The empty path becomes ".". Nothing is looked up
// on disk, and "\" is an ordinary file-name character here.
std::string CleanPath(std::string_view path);

// Keeps the bytes of a settings file that could not be parsed beside it ("<path>.bad", or
// "<path>.bad.2" and up when that name holds other bytes), so that the next save, which writes
// the whole record, never destroys what the user had. A copy with the same bytes is not made
// twice. Returns the path of the copy.
Result<std::string> KeepUnreadableCopy(const std::string& path, std::string_view bytes);

// KeepUnreadableCopy for a read whose settings fell back to their defaults, in the words the
// notice tells the user: where the copy is, or why none could be made (and that the next save
// will then overwrite the file). Both are logged as well.
std::string KeepCopyForNotice(const std::string& path, std::string_view bytes);

// "a, b, c": the keys a log line or notice names.
std::string JoinKeys(const std::vector<std::string>& keys);

} // namespace tolvi
