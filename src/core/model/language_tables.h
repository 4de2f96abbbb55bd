#pragma once

// The fixed tables that turn language codes and engine identifiers into the short Chinese names
// shown to the user, and back. Filled once when the program loads and never changed, so any thread
// may read them without a lock. They are plain namespace-scope objects: read them from functions,
// not from another file's static initialiser.
//
// Language codes: "JAP", "ENG", "KOR", "RU", "CHS", "TC", and "auto" (source side only).
// Engine identifiers: "microsoft", "tolvi", "tencent", "baidu", "caiyun", "chatgpt", "aliyun",
// "youdao", "xiaoniu", "huoshan", "tgw", "llama", "general_llm_1", "general_llm_2"; "original"
// names the recognised source text in result lists.

#include <map>
#include <set>
#include <string>

namespace tolvi {

// Looked up by std::string or std::string_view; iteration is in byte order, which carries no
// meaning: menus sort as they need.
using TextMap = std::map<std::string, std::string, std::less<>>;

// Language code → label of the translation window's language boxes ("JAP" → "日文").
extern const TextMap LanguageBoxMap;

// Engine identifier → display name ("tolvi" → "栗糕").
extern const TextMap TransTypeMap;

// Display name → engine identifier: the inverse of TransTypeMap, built from it.
extern const TextMap TransTypeReverseMap;

// Group title of the manga workbench's engine menu → (identifier → display name).
extern const std::map<std::string, TextMap, std::less<>> TransTypeGroupMap;

// Font file extensions accepted by the font lists and the font repair. Exact, case-sensitive
// membership: ".ttf" and ".TTF" are members, ".Ttf" is not.
extern const std::set<std::string, std::less<>> FontExtMap;

// Language code → language name for the local read-aloud program. The empty code (the
// translation is being read) gives "简体中文".
extern const TextMap SpeakersLanguageMap;

// The user's desktop folder, taken once when the program loads.
extern const std::string DesktopPath;

// The user's desktop folder: the XDG desktop folder ($XDG_DESKTOP_DIR, else the entry of
// user-dirs.dirs), falling back to "$HOME/Desktop".
std::string GetDesktopPath();
// Where a file dialog starts: the desktop folder when it exists, else the home folder.
std::string GetDialogStartFolder();

} // namespace tolvi
