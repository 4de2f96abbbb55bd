// GLib's settings API, kept apart from Qt's headers (GLib names a member "signals").

#include "ui/platform/desktop_shortcuts.h"

#include "ui/platform/global_hotkeys.h"

#include <X11/Xlib.h>

#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace tolvi {

namespace {

const char* const kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const char* const kCustomKeybinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char* const kListKey = "custom-keybindings";
const char* const kPathPrefix = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// The text from XKeysymToString belongs to Xlib and must not be freed. It is null for a keysym
// without a name, which becomes an empty string here.
std::string KeyName(unsigned long keysym)
{
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : std::string();
}

// The modifiers as a desktop writes them (Control, Alt, Shift, Super, in that order), then the
// key's name.
std::string Combination(unsigned modifiers, unsigned long keysym, const std::array<const char*, 4>& names)
{
    // The order here must match the order of `names` in each caller, since both are read with the
    // same index. Control and Shift give 2 | 4 = 6, so with XK_d GnomeBinding picks entries 0 and
    // 2 and returns "<Control><Shift>d".
    const unsigned flags[] = {kHotkeyControl, kHotkeyAlt, kHotkeyShift, kHotkeyWin};
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (modifiers & flags[i]) {
            out += names[i];
        }
    }
    return out + KeyName(keysym);
}

std::string EntryPath(const std::string& id)
{
    // The id "translate" gives a path ending in "custom-keybindings/tolvi-translate/". GSettings
    // requires the closing slash. The same text is both the place where the entry's values live
    // and its element in GNOME's list, so writing and reading must both build it here.
    return kPathPrefix + std::string("tolvi-") + id + "/";
}

// Asked before any GSettings object is made, because g_settings_new aborts the whole process when
// its schema is not installed.
bool SchemaInstalled(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return false;
    }
    // TRUE also searches the parent sources, so a schema found in any of the system's data
    // directories counts. The lookup hands over a reference, released below.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (schema == nullptr) {
        return false;
    }
    g_settings_schema_unref(schema);
    return true;
}

std::vector<std::string> ReadList(GSettings* settings)
{
    std::vector<std::string> out;
    gchar** list = g_settings_get_strv(settings, kListKey);
    // The array ends with a null pointer; the strings are copied out before g_strfreev releases
    // them all.
    for (gchar** p = list; p != nullptr && *p != nullptr; ++p) {
        out.emplace_back(*p);
    }
    g_strfreev(list);
    return out;
}

std::string ReadString(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    return out;
}

} // namespace

std::string GnomeBinding(unsigned modifiers, unsigned long keysym)
{
    return Combination(modifiers, keysym, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
}

std::string SwayBinding(unsigned modifiers, unsigned long keysym)
{
    return Combination(modifiers, keysym, {"Ctrl+", "Mod1+", "Shift+", "Mod4+"});
}

std::string PortalTrigger(unsigned modifiers, unsigned long keysym)
{
    return Combination(modifiers, keysym, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"});
}

std::string HotkeyActionCommand(const std::string& program, const std::string& action)
{
    // Quoting keeps a path with spaces as one word: /opt/my apps/x becomes '/opt/my apps/x'. The
    // result is allocated by GLib, hence the g_free after copying.
    gchar* quoted = g_shell_quote(program.c_str());
    std::string out = std::string(quoted) + " --action " + action;
    g_free(quoted);
    return out;
}

std::string SwayBindsymLine(unsigned modifiers, unsigned long keysym, const std::string& command)
{
    return "bindsym " + SwayBinding(modifiers, keysym) + " exec " + command;
}

std::string ProgramPath()
{
    char buffer[PATH_MAX];
    // readlink does not write a terminating zero, so the string is built from the returned length.
    // On failure the bare program name is returned, which a shell looks up in PATH.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("TolviTranslator");
}

bool GnomeCustomShortcutsAvailable()
{
    // Both are needed: one holds the list of paths, the other describes a single entry.
    return SchemaInstalled(kMediaKeys) && SchemaInstalled(kCustomKeybinding);
}

Error WriteGnomeCustomShortcut(const std::string& id, const GnomeCustomShortcut& shortcut)
{
    if (!GnomeCustomShortcutsAvailable()) {
        return Error("没有找到 GNOME 的键盘快捷键设置", ErrorKind::NotFound);
    }
    const std::string path = EntryPath(id);
    // The entry's schema has no fixed path of its own, so the path has to be supplied with it.
    GSettings* entry = g_settings_new_with_path(kCustomKeybinding, path.c_str());
    // Each setter returns false when its key is not writable, and the chain stops at the first
    // refusal. The values are set before the path is put in the list.
    const bool written = g_settings_set_string(entry, "name", shortcut.Name.c_str()) &&
                         g_settings_set_string(entry, "command", shortcut.Command.c_str()) &&
                         g_settings_set_string(entry, "binding", shortcut.Binding.c_str());
    g_object_unref(entry);
    GSettings* mediaKeys = g_settings_new(kMediaKeys);
    std::vector<std::string> list = ReadList(mediaKeys);
    bool listed = true;
    // A repeated write for the same id finds its path already listed and changes only the entry's
    // values, so the list gains no duplicates.
    if (std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
        std::vector<const gchar*> strv;
        for (const std::string& p : list) {
            strv.push_back(p.c_str());
        }
        // GLib finds the end of the array by this null. The other pointers borrow from `list`,
        // which must stay unchanged until the call returns.
        strv.push_back(nullptr);
        listed = g_settings_set_strv(mediaKeys, kListKey, strv.data());
    }
    g_object_unref(mediaKeys);
    // The backend writes in the background; the shortcut counts as added once it is stored.
    g_settings_sync();
    if (!written || !listed) {
        return Error("GNOME 的键盘快捷键设置拒绝了写入", ErrorKind::Refused);
    }
    return {};
}

std::optional<GnomeCustomShortcut> ReadGnomeCustomShortcut(const std::string& id)
{
    if (!GnomeCustomShortcutsAvailable()) {
        return std::nullopt;
    }
    const std::string path = EntryPath(id);
    GSettings* mediaKeys = g_settings_new(kMediaKeys);
    const std::vector<std::string> list = ReadList(mediaKeys);
    g_object_unref(mediaKeys);
    // The list decides whether the shortcut exists: reading an entry that was never written would
    // yield the schema's default values rather than an error.
    if (std::find(list.begin(), list.end(), path) == list.end()) {
        return std::nullopt;
    }
    GSettings* entry = g_settings_new_with_path(kCustomKeybinding, path.c_str());
    // The order of the values must follow the field order of GnomeCustomShortcut, as all three are
    // strings and a swap would still compile.
    GnomeCustomShortcut out{ReadString(entry, "name"), ReadString(entry, "command"),
                            ReadString(entry, "binding")};
    g_object_unref(entry);
    return out;
}

} // namespace tolvi
