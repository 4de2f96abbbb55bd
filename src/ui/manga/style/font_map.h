#pragma once

// The fonts of the typesetting renderers: every font file below "rdr/fonts/" of the working
// directory, named by its path below that folder without the extension.
//
//   auto map = BuildFontPathMap(FontRoot());      // {"Noto_Sans_SC/NotoSansSC-Regular": "...otf"}
//   SetFontPathMap(*map);                         // the process-wide map, replaced whole
//   std::string file = FontFileForName("Font2");   // "Font2.TTF", or "" for an unknown name
//
// Names reach file paths and the typesetting page only through this map: a name with "..", an
// absolute path or a control character is never a key, so a page store holding such a text
// resolves to nothing.

#include "core/result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::manga {

// The font folder; "rdr/fonts" below the working directory unless a test points it elsewhere.
std::string FontRoot();
void SetFontRoot(std::string root);

// The name every style falls back to.
inline constexpr const char* kDefaultFontName = "Noto_Sans_SC/NotoSansSC-Regular";

using FontMap = std::map<std::string, std::string>;

// The extension as written: the text from the last "." after the last "/" or "\"; "" without one.
std::string_view FontExtension(std::string_view path);
// A font name that may stand for a file below the font folder.
bool IsSafeFontName(std::string_view name);

// Walks `root` in lexical order; of two files that differ only in the extension the later one
// wins. A listing failure gives the walk's error.
Result<FontMap> BuildFontPathMap(const std::string& root);
// The keys in natural order.
std::vector<std::string> SortedFontNames(const FontMap& map);

// The process-wide map (any thread).
void SetFontPathMap(FontMap map);
FontMap FontPathMapSnapshot();
// The file below the font folder for `name`; "" when the name is not in the map.
std::string FontFileForName(const std::string& name);

// Copies the user's file `source` into `fontDir` under its base name. The extension must be one
// of FontExtMap; the bytes go to a temporary file beside the target that is renamed over it, so
// a font a renderer has mapped is never truncated; a file of that name is replaced.
Error InstallFontFile(const std::string& source, const std::string& fontDir);

} // namespace tolvi::manga
