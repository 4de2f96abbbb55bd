/*
 * Translates modifier and key names into service flags and X keysyms, and registers the pairs with
 * the platform's hotkey service. The name tables are built on first use and only read afterwards.
 * The shared state is g_held, which maps a registered pair to the id the service gave it;
 * registering, releasing and copying it all take g_heldMutex. That mutex is not recursive and
 * stays locked during the service calls, so nothing reached from them on the same thread may call
 * back into these functions.
 */
#include "ui/hotkeys/hotkey.h"

#include "core/logger/logger.h"
#include "ui/platform/global_hotkeys.h"

#include <X11/keysym.h>

#include <Qt>

#include <mutex>
#include <unordered_map>

namespace tolvi {

namespace {

// The empty name is a known entry with no flags, so a key without a modifier is accepted, while an
// unknown name is missing from the table and gives nullopt.
const std::unordered_map<std::string_view, unsigned>& ModifierTable()
{
    static const std::unordered_map<std::string_view, unsigned> table = {
        {"", 0},
        {"Alt", kHotkeyAlt},
        {"alt", kHotkeyAlt},
        {"Ctrl", kHotkeyControl},
        {"ctrl", kHotkeyControl},
        {"Shift", kHotkeyShift},
        {"shift", kHotkeyShift},
        {"Win", kHotkeyWin},
        {"win", kHotkeyWin},
    };
    return table;
}

const std::unordered_map<std::string, unsigned long>& KeyTable()
{
    static const std::unordered_map<std::string, unsigned long> table = [] {
        std::unordered_map<std::string, unsigned long> t;
        for (char c = '0'; c <= '9'; ++c) {
            t[std::string(1, c)] = XK_0 + (c - '0');
        }
        // Both cases of a letter map to the lower-case keysym: "d" and "D" each give XK_a + 3,
        // which is XK_d. The arithmetic relies on these keysyms being consecutive.
        for (char c = 'a'; c <= 'z'; ++c) {
            t[std::string(1, c)] = XK_a + (c - 'a');
            t[std::string(1, static_cast<char>(c - 'a' + 'A'))] = XK_a + (c - 'a');
        }
        for (int n = 1; n <= 12; ++n) {
            t["F" + std::to_string(n)] = XK_F1 + (n - 1);
            t["f" + std::to_string(n)] = XK_F1 + (n - 1);
        }
        const std::pair<const char*, unsigned long> punctuation[] = {
            {"`", XK_grave},       {"-", XK_minus},        {"=", XK_equal},     {"\\", XK_backslash},
            {"[", XK_bracketleft}, {"]", XK_bracketright}, {";", XK_semicolon}, {"'", XK_apostrophe},
            {",", XK_comma},       {".", XK_period},       {"/", XK_slash},
        };
        for (const auto& [name, sym] : punctuation) {
            t[name] = sym;
        }
        return t;
    }();
    return table;
}

// For these characters the Qt::Key value equals the ASCII code, with letters in upper case, so
// Qt::Key_A finds "A"; Qt::Key_F1 + 4 gives "F5". A name added here also needs an entry in
// KeyTable, or a captured key could not be registered.
const std::unordered_map<int, std::string>& CaptureTable()
{
    static const std::unordered_map<int, std::string> table = [] {
        std::unordered_map<int, std::string> t;
        for (const char c : std::string_view("`0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-=\\[];',./")) {
            t[static_cast<unsigned char>(c)] = std::string(1, c);
        }
        for (int n = 1; n <= 12; ++n) {
            t[Qt::Key_F1 + (n - 1)] = "F" + std::to_string(n);
        }
        return t;
    }();
    return table;
}

// The held table; the lock also covers the check-register-store of one registration, so two
// threads registering one pair cannot both get it.
std::mutex g_heldMutex;
// Keyed by modifier and key joined as the caller spelled them, so a release must use the same
// spelling as the registration.
std::map<std::string, int> g_held;

} // namespace

std::optional<unsigned> HotkeyModifier(std::string_view name)
{
    const auto& table = ModifierTable();
    if (auto it = table.find(name); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<unsigned long> HotkeyKey(std::string_view name)
{
    const auto& table = KeyTable();
    if (auto it = table.find(std::string(name)); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string CaptureKeyName(int qtKey)
{
    const auto& table = CaptureTable();
    if (auto it = table.find(qtKey); it != table.end()) {
        return it->second;
    }
    return {};
}

std::map<std::string, int> HeldHotkeys()
{
    std::lock_guard lock(g_heldMutex);
    return g_held;
}

Error RegisterHotkey(const std::string& modifier, const std::string& key, std::function<void()> callback,
                     const std::string& action)
{
    const std::optional<unsigned> modifiers = HotkeyModifier(modifier);
    if (!modifiers) {
        return Error("无效的键位: " + modifier, ErrorKind::Invalid);
    }
    const std::optional<unsigned long> keysym = HotkeyKey(key);
    if (!keysym) {
        return Error("无效的键位: " + key, ErrorKind::Invalid);
    }
    std::lock_guard lock(g_heldMutex);
    const std::string name = modifier + key;
    if (g_held.count(name) != 0) {
        return Error("已经注册的键位: " + modifier + "+" + key, ErrorKind::Invalid);
    }
    Result<int> id = DefaultGlobalHotkeyService()->Register(*modifiers, *keysym, action, std::move(callback));
    if (!id.Ok()) {
        return id.error.Wrap("快捷键注册失败: %v");
    }
    // Stored only after the service accepted the pair, so a refused registration leaves the table
    // as it was and can be tried again.
    g_held.emplace(name, id.value);
    LogInfo("hotkey registered", {{"hotkey", modifier + "+" + key}});
    return {};
}

void UnRegisterHotkey(const std::string& modifier, const std::string& key)
{
    std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(modifier + key);
    if (it == g_held.end()) {
        return;
    }
    // The id is read from the entry, so the service call has to come before the erase that
    // invalidates the iterator.
    DefaultGlobalHotkeyService()->Unregister(it->second);
    g_held.erase(it);
}

void ReleaseHotkeys()
{
    std::lock_guard lock(g_heldMutex);
    if (g_held.empty()) {
        return;
    }
    const auto service = DefaultGlobalHotkeyService();
    for (const auto& [name, id] : g_held) {
        service->Unregister(id);
    }
    g_held.clear();
}

} // namespace tolvi
