#pragma once

// Small file and folder helpers shared by every layer. Paths are used as given, with "/" as the
// separator; nothing here rewrites a path.

#include "core/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Creates the folder that holds `path` with its missing parents (0755), when it is missing.
Error CreateAllDir(const std::string& path);

// Replaces `destination` with the bytes of `source`. The copy appears whole or not at all; a
// replaced file keeps its permission bits, a new one gets 0644.
Error CopyFile(const std::string& source, const std::string& destination);

// Moves `from` to `to` unless something (a file, a folder, a link) already has the name `to`; the
// check and the move are one step, so a file that appears meanwhile is never replaced.
Error MoveFileNoReplace(const std::string& from, const std::string& to);

// The standard base64 form of the file's bytes; a file that cannot be read gives "".
std::string GetFileBase64Str(const std::string& path);

// Decodes `text` as standard base64 and replaces the file with the bytes. The whole text must
// decode: on any error nothing is written, so a cut-off reply never replaces a good file. The
// write is atomic; a replaced file keeps its permission bits, a new one gets 0644.
Error SaveFileByBase64Str(const std::string& path, std::string_view text);

// The MD5 of the file's content as 32 lower-case hexadecimal digits.
Result<std::string> FileMD5(const std::string& path);

// The longest line ReadLines accepts, without its line end.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// The file's lines without their "\n" or "\r\n" ends. A line longer than kMaxLineBytes stops the
// reading: the lines before it come back together with the error.
Result<std::vector<std::string>> ReadLines(const std::string& path);

// Every file below `folder`, all levels deep, in depth-first order with each folder's entries
// sorted byte-wise ("a/10" before "a/2"); folders are left out. Symlinks to folders are neither
// listed nor followed. Any failure ends the walk with no list and "failed to walk directory: %v".
Result<std::vector<std::string>> ReadRangeDir(const std::string& folder);

// The paths that exist, in their order, unchanged.
std::vector<std::string> FilterInvalidPath(const std::vector<std::string>& paths);

// The base name without its extension, where every occurrence of the extension text is removed:
// "a/b.png.png" gives "b", "a/my.png.page.png" gives "my.page", "a/b" gives "b".
std::string GetFileNameNoExt(std::string_view path);

// The last-write time of the file; the epoch when it cannot be read (callers check first).
std::chrono::system_clock::time_point GetFileLastTime(const std::string& path);

} // namespace tolvi
