/*
 * Turns the files below the font folder into a table from font names to relative paths, publishes
 * that table for the whole process, and copies a user's font into a folder. Building and sorting
 * work on values alone, while the folder setting and the published map sit behind one mutex, so a
 * reader gets the old map or the new one but no mixture. Installing a file does not touch the map:
 * the new name resolves only after the map is built and set again.
 */
#include "ui/manga/style/font_map.h"

#include "core/atomic_file.h"
#include "core/file_utils.h"
#include "core/model/language_tables.h"
#include "core/natural_order.h"

#include <algorithm>
#include <mutex>

namespace tolvi::manga {

namespace {

// Guards both g_root and FontPathMap. It is not recursive, so code that holds it must not call
// another function here that locks it.
std::mutex g_mutex;
std::string g_root = "rdr/fonts";
FontMap FontPathMap;

std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string FontRoot()
{
    std::lock_guard lock(g_mutex);
    return g_root;
}

void SetFontRoot(std::string root)
{
    std::lock_guard lock(g_mutex);
    g_root = std::move(root);
}

std::string_view FontExtension(std::string_view path)
{
    const std::string_view base = BaseName(path);
    // Searching the base name keeps dots in folder names out: "a.b/font" gives "", "x/My.Font.ttf"
    // gives ".ttf". The result is a view into the caller's text.
    const size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

bool IsSafeFontName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    for (const char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // Chinese names would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    size_t start = 0;
    // The "<=" allows one more pass after a trailing slash: for "a/" start becomes 2, the part is
    // empty and the name is refused.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

Result<FontMap> BuildFontPathMap(const std::string& root)
{
    Result<std::vector<std::string>> files = ReadRangeDir(root);
    if (!files.Ok()) {
        return files.error;
    }
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
    FontMap map;
    for (const std::string& path : files.value) {
        if (path.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string relative = path.substr(prefix.size());
        const std::string_view ext = FontExtension(relative);
        if (ext.empty() || !FontExtMap.contains(ext)) {
            continue;
        }
        // `ext` points into `relative`, so `relative` must stay unchanged until here. "Noto/A.ttf"
        // gives the key "Noto/A" and keeps the whole relative path as its value.
        std::string name = relative.substr(0, relative.size() - ext.size());
        if (IsSafeFontName(name)) {
            map[std::move(name)] = relative;
        }
    }
    return map;
}

std::vector<std::string> SortedFontNames(const FontMap& map)
{
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& entry : map) {
        names.push_back(entry.first);
    }
    // The map is in byte order, so names of equal natural rank ("a01", "a1") keep that order.
    NaturalSort(names);
    return names;
}

void SetFontPathMap(FontMap map)
{
    std::lock_guard lock(g_mutex);
    FontPathMap = std::move(map);
}

FontMap FontPathMapSnapshot()
{
    std::lock_guard lock(g_mutex);
    return FontPathMap;
}

std::string FontFileForName(const std::string& name)
{
    std::lock_guard lock(g_mutex);
    const auto it = FontPathMap.find(name);
    return it == FontPathMap.end() ? std::string() : it->second;
}

Error InstallFontFile(const std::string& source, const std::string& fontDir)
{
    const std::string base(BaseName(source));
    const std::string_view ext = FontExtension(base);
    // The size comparison refuses a file called just ".ttf", which would leave an empty font name.
    if (base.empty() || ext.empty() || !FontExtMap.contains(ext) || ext.size() == base.size()) {
        return Error("不支持的字体文件类型: " + base, ErrorKind::Invalid);
    }
    // The name becomes a font name of every style and page: one the map would refuse is refused here.
    if (!IsSafeFontName(std::string_view(base).substr(0, base.size() - ext.size()))) {
        return Error("无效的字体文件名: " + base, ErrorKind::Invalid);
    }
    if (Error err = CreateFolders(fontDir)) {
        return err;
    }
    const std::string target = fontDir + "/" + base;
    // CopyFile reads the whole source first and renames a temporary file over the target, so a
    // file copied onto itself or a link planted at the target is replaced, never written through.
    return CopyFile(source, target);
}

} // namespace tolvi::manga
