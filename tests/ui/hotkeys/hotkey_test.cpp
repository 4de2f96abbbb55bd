// Global hotkeys on a real X server: registrations fired with XTest, a rival client holding a
// combination first, the lock variants, shared grabs, the callbacks' gates, the login
// registration and the hotkey dialog.

#include "core/config/user_config.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/login/login.h"
#include "ui/platform/x_error_trap.h"
#include "ui/setting/setting.h"
#include "ui/shortcut_key/hotkey_actions.h"
#include "ui/shortcut_key/hotkey_wiring.h"
#include "ui/shortcut_key/shortcut_key.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/switch_button/switch_button.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, ...) clash with the test framework and Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// Another client of the server: it grabs keys as a rival program would and types with XTest.
class XClient {
public:
    // Opens a connection of its own to the server named by DISPLAY, which main points at the
    // private one. Being a separate client matters: X refuses a key grab only when a different
    // client holds it. A failed open leaves a null display, so Ok() must be checked before the
    // other methods are used.
    XClient() : m_display(XOpenDisplay(nullptr)) {}
    ~XClient()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    bool Ok() const { return m_display != nullptr; }

    // Tries to take the combination for this client and tells whether the server agreed. The tests
    // also use it as a probe: success means that no other client holds the pair, and the caller
    // then has to ungrab it again.
    bool Grab(unsigned mask, KeySym sym)
    {
        XErrorTrap trap(m_display);
        XGrabKey(m_display, Code(sym), mask, DefaultRootWindow(m_display), False, GrabModeAsync,
                 GrabModeAsync);
        // XGrabKey only queues a request and an error comes back later. The round trip makes a
        // BadAccess arrive while the trap is still in place; without it Failed() could be asked
        // too early.
        XSync(m_display, False);
        return !trap.Failed();
    }
    void Ungrab(unsigned mask, KeySym sym)
    {
        XUngrabKey(m_display, Code(sym), mask, DefaultRootWindow(m_display));
        // The program grabs over another connection, so the release has to have reached the server
        // before the test lets the program try the same pair.
        XSync(m_display, False);
    }

    // Presses and releases `key` with `modifier` held (0: none).
    void Type(KeySym modifier, KeySym key)
    {
        if (modifier != 0) {
            XTestFakeKeyEvent(m_display, Code(modifier), True, CurrentTime);
        }
        // The key goes down and up between the modifier's press and release, so the server sees
        // the modifier in its state when the key arrives. Releasing the modifier afterwards keeps
        // it from staying down for later key presses.
        XTestFakeKeyEvent(m_display, Code(key), True, CurrentTime);
        XTestFakeKeyEvent(m_display, Code(key), False, CurrentTime);
        if (modifier != 0) {
            XTestFakeKeyEvent(m_display, Code(modifier), False, CurrentTime);
        }
        XSync(m_display, False);
    }

    // Caps Lock or Num Lock: one press and release toggles it.
    void Toggle(KeySym lock) { Type(0, lock); }

private:
    // Grabs and fake events work with keycodes, not symbols. XK_j and XK_J lie on one physical
    // key, so both give the same code and upper or lower case makes no difference here.
    KeyCode Code(KeySym sym) { return XKeysymToKeycode(m_display, sym); }
    Display* m_display;
};

// Pumps the GUI thread a little so that a stray callback would have arrived.
void Settle()
{
    // Waits the full 150 ms whatever happens, because the absence of a callback has no event to
    // wait for. Checks that something did not happen, or happened no more than n times, come after
    // this; checks that something happens use PumpUntil, which can end early.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Gives each test a rival client, fresh settings and two hand-offs that stand in for the
// application: whether the manga window is visible, and a counter in place of the translation run.
// Hotkeys, settings and hand-offs are global to the process, so what a test leaves there would
// reach the next one.
class HotkeyX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rival.Ok());
        GlobalUserConfig.Set(UserConfig{});
        // The hand-offs can be called from a thread other than the test's, so the values behind
        // them are atomic.
        handoff::IsMangaWindowVisible.Set([this] { return mangaShown.load(); });
        handoff::StartProcess.Set([this] { ++processes; });
    }
    void TearDown() override
    {
        ReleaseHotkeys();
        // Releasing the keys does not clear the mark that this login has registered. Left set, it
        // would make a later InitRegisterHotkey for the same login register nothing.
        ClearHotkeysRegistered(HotkeyLogin());
        // Both handlers capture this fixture, which is destroyed after TearDown, so they must be
        // emptied here.
        handoff::IsMangaWindowVisible.Set({});
        handoff::StartProcess.Set({});
    }

    // The settings of an account whose translate hotkey is Ctrl + `key`.
    static void TranslateOnCtrl(const char* key)
    {
        // Changes these three fields in place and leaves the other settings as SetUp made them, so
        // translation is the one hotkey a login registers, as long as the defaults have the others
        // off.
        GlobalUserConfig.Update([key](UserConfig& c) {
            c.ShowHotKey1 = true;
            c.TranslateHotkeyValue1 = "Ctrl";
            c.TranslateHotkeyValue2 = key;
        });
    }

    XClient rival;
    std::atomic<bool> mangaShown{false};
    std::atomic<int> processes{0};
};

TEST(HotkeyTables, NamesMapToTheirKeys)
{
    // An empty modifier is a valid value, zero, which lets a bare key be a hotkey. An unknown name
    // such as "Meta" gives no value at all, and neither does an empty key name.
    EXPECT_EQ(HotkeyModifier(""), 0u);
    EXPECT_EQ(HotkeyModifier("ctrl"), HotkeyModifier("Ctrl"));
    EXPECT_EQ(HotkeyModifier("win"), 8u);
    EXPECT_FALSE(HotkeyModifier("Meta"));
    EXPECT_FALSE(HotkeyModifier("Ctrl+Alt"));
    EXPECT_EQ(HotkeyKey("d"), HotkeyKey("D"));
    EXPECT_EQ(HotkeyKey("f12"), HotkeyKey("F12"));
    EXPECT_EQ(HotkeyKey("\\"), static_cast<unsigned long>(XK_backslash));
    EXPECT_EQ(HotkeyKey("'"), static_cast<unsigned long>(XK_apostrophe));
    EXPECT_FALSE(HotkeyKey("F13"));
    EXPECT_FALSE(HotkeyKey("Space"));
    EXPECT_FALSE(HotkeyKey(""));

    const struct {
        int qtKey;
        const char* name;
    } captures[] = {{Qt::Key_QuoteLeft, "`"}, {Qt::Key_K, "K"},          {Qt::Key_9, "9"},
                    {Qt::Key_F12, "F12"},     {Qt::Key_Backslash, "\\"}, {Qt::Key_Slash, "/"},
                    {Qt::Key_Escape, ""},     {Qt::Key_Space, ""},       {Qt::Key_Exclam, ""}};
    for (const auto& c : captures) {
        EXPECT_EQ(CaptureKeyName(c.qtKey), c.name) << c.qtKey;
        // Every captured name registers.
        if (*c.name != '\0') {
            // Ties the two tables together: a name the dialog can capture but HotkeyKey does not
            // know would be offered to the user and then fail to register. The empty name stands
            // for a key that cannot be captured and is left out.
            EXPECT_TRUE(HotkeyKey(c.name)) << c.name;
        }
    }
}

TEST_F(HotkeyX11, AComboFiresOnceWithEitherLockOnAndNotAfterRelease)
{
    std::atomic<int> fired{0};
    // RegisterHotkey returns an Error that tests true on failure, so ASSERT_FALSE means the
    // registration worked.
    ASSERT_FALSE(RegisterHotkey("Alt", "F9", [&] { ++fired; }));
    // Held hotkeys are listed under modifier and key joined with nothing between them, "Alt" and
    // "F9" giving "AltF9".
    EXPECT_EQ(HeldHotkeys().count("AltF9"), 1u);

    int expected = 0;
    // X counts Caps Lock and Num Lock as modifiers in a key event's state, and a grab matches just
    // the exact state it was made for. The combination therefore has to be grabbed in its lock
    // variants too. The three passes are no lock, Caps Lock and Num Lock.
    for (KeySym lock : {KeySym(0), KeySym(XK_Caps_Lock), KeySym(XK_Num_Lock)}) {
        if (lock != 0) {
            rival.Toggle(lock);
        }
        rival.Type(XK_Alt_L, XK_F9);
        ++expected;
        ASSERT_TRUE(PumpUntil([&] { return fired.load() >= expected; })) << "lock " << lock;
        if (lock != 0) {
            // The lock state belongs to the server and outlasts this pass, so it is switched back
            // before the next lock is tried on its own.
            rival.Toggle(lock);
        }
    }
    Settle();
    // PumpUntil accepts the count as soon as it is high enough. This later look, after a pause,
    // would show a press that fired twice: three presses have to give exactly 3.
    EXPECT_EQ(fired.load(), 3);

    // The bare key is not the combination.
    rival.Type(0, XK_F9);
    Settle();
    EXPECT_EQ(fired.load(), 3);

    UnRegisterHotkey("Alt", "F9");
    EXPECT_TRUE(HeldHotkeys().empty());
    rival.Type(XK_Alt_L, XK_F9);
    Settle();
    EXPECT_EQ(fired.load(), 3);
}

TEST_F(HotkeyX11, ErrorsNameTheKeyThePairOrTheRefusal)
{
    const struct {
        const char* modifier;
        const char* key;
        const char* error;
    } cases[] = {
        {"Meta", "D", "无效的键位: Meta"},
        {"Ctrl", "F13", "无效的键位: F13"},
        {"Ctrl", "", "无效的键位: "},
        {"", "F5", ""}, // a bare key is a hotkey
        {"Ctrl", "D", ""},
        {"Ctrl", "D", "已经注册的键位: Ctrl+D"},
    };
    // The order of the cases counts. The fifth registers Ctrl+D and the sixth is refused because
    // of it. Two of the six succeed, F5 and Ctrl+D, which is the size checked after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(RegisterHotkey(c.modifier, c.key, [] {}).Text(), c.error) << c.modifier << "+" << c.key;
    }
    EXPECT_EQ(HeldHotkeys().size(), 2u);

    // A rival that holds the combination first.
    ASSERT_TRUE(rival.Grab(ControlMask, XK_F10));
    const Error refused = RegisterHotkey("Ctrl", "F10", [] {});
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix. The X error's name follows somewhere after it.
    EXPECT_EQ(refused.Text().rfind("快捷键注册失败: ", 0), 0u) << refused.Text();
    EXPECT_NE(refused.Text().find("BadAccess"), std::string::npos) << refused.Text();
    EXPECT_EQ(HeldHotkeys().count("CtrlF10"), 0u);

    // Once it lets go the combination is ours, and unregistering hands it back.
    rival.Ungrab(ControlMask, XK_F10);
    ASSERT_FALSE(RegisterHotkey("Ctrl", "F10", [] {}));
    // Asks the server rather than the program's own list: the rival is refused while the program
    // holds the pair and gets it once the program has unregistered it.
    EXPECT_FALSE(rival.Grab(ControlMask, XK_F10));
    UnRegisterHotkey("Ctrl", "F10");
    EXPECT_TRUE(rival.Grab(ControlMask, XK_F10));
    rival.Ungrab(ControlMask, XK_F10);
}

TEST_F(HotkeyX11, TwoNamesOfOneKeyShareTheGrabUntilTheLastGoes)
{
    std::atomic<int> lower{0};
    std::atomic<int> upper{0};
    // "j" and "J" are two entries by name but one key to the server, so they have to share a grab,
    // and one press has to run both callbacks.
    ASSERT_FALSE(RegisterHotkey("Shift", "j", [&] { ++lower; }));
    ASSERT_FALSE(RegisterHotkey("Shift", "J", [&] { ++upper; }));
    EXPECT_EQ(HeldHotkeys().size(), 2u);

    rival.Type(XK_Shift_L, XK_j);
    ASSERT_TRUE(PumpUntil([&] { return lower.load() == 1 && upper.load() == 1; }));

    UnRegisterHotkey("Shift", "j");
    // Dropping the grab together with the first name would silence the second, so the rival must
    // still be refused here. It gets the key only after "J" has gone as well.
    EXPECT_FALSE(rival.Grab(ShiftMask, XK_j)) << "the other name still holds the key";
    rival.Type(XK_Shift_L, XK_j);
    ASSERT_TRUE(PumpUntil([&] { return upper.load() == 2; }));
    Settle();
    EXPECT_EQ(lower.load(), 1);

    UnRegisterHotkey("Shift", "J");
    EXPECT_TRUE(rival.Grab(ShiftMask, XK_j));
    rival.Ungrab(ShiftMask, XK_j);
}

TEST_F(HotkeyX11, CallbacksWaitWhileTheWorkbenchIsShown)
{
    int screenshots = 0;
    // The connection is kept because the lambda refers to a local counter and the hub outlives
    // this test. It is cut at the end, before the counter goes out of scope.
    const QMetaObject::Connection shot =
        QObject::connect(Hub(), &SignalHub::ScreenshotSignal, [&](const QString&) { ++screenshots; });
    bool frameHidden = true;
    int frameShows = 0;
    int frameHides = 0;
    int voices = 0;
    std::vector<int> ranges;
    // These three hand-offs act as a range frame with a state. Showing it clears frameHidden and
    // hiding it sets it, so one and the same action alternates between the two.
    handoff::IsRangeFrameHidden.Set([&] { return frameHidden; });
    handoff::ShowRangeFrame.Set([&] {
        ++frameShows;
        frameHidden = false;
    });
    handoff::HideRangeFrame.Set([&] {
        ++frameHides;
        frameHidden = true;
    });
    handoff::ClickPlayVoiceButton.Set([&] { ++voices; });
    handoff::SwitchRange.Set([&](int n) { ranges.push_back(n); });

    const auto fireAll = [] {
        // From another thread, as the hotkey service calls them.
        std::thread([] {
            TranslateHotkeyAction();
            SelectRangeHotkeyAction();
            ChangeRangeFrameWindowStatus();
            TTSHotkeyAction();
            ChoiceRangeHotkeyAction(3);
        }).join();
        // The counters are plain integers. A handler run on the thread is finished by the join,
        // and work queued for the GUI thread runs in this pause, so the checks after it read
        // settled values.
        Settle();
    };
    mangaShown = true;
    fireAll();
    EXPECT_EQ(processes.load(), 0);
    EXPECT_EQ(screenshots, 0);
    EXPECT_EQ(frameShows + frameHides, 0);
    EXPECT_EQ(voices, 0);
    EXPECT_EQ(ranges, std::vector<int>{3}) << "the range choice has no gate";

    mangaShown = false;
    fireAll();
    fireAll();
    // Two rounds with the gate open: translation, screenshot and voice each count 2, while the
    // frame's toggle is split into one show and one hide.
    EXPECT_EQ(processes.load(), 2);
    EXPECT_EQ(screenshots, 2);
    EXPECT_EQ(frameShows, 1);
    EXPECT_EQ(frameHides, 1);
    EXPECT_EQ(voices, 2);

    // The mode switch needs the translation window shown, not the workbench hidden.
    GlobalLogin().UI();
    Translation& t = GlobalTranslation();
    t.UI();
    ASSERT_TRUE(t.TransModeButton);
    const bool before = t.TransModeButton->Checked;
    ChangeTransModeSwitchStatus();
    Settle();
    // The switch is compared with its earlier state after a pause, since a change that must not
    // come cannot be waited for. With the window shown, two calls follow, and the second puts the
    // mode back as it was.
    EXPECT_EQ(t.TransModeButton->Checked, before) << "hidden window";
    t.Window->show();
    ChangeTransModeSwitchStatus();
    ASSERT_TRUE(PumpUntil([&] { return t.TransModeButton->Checked != before; }));
    ChangeTransModeSwitchStatus();
    ASSERT_TRUE(PumpUntil([&] { return t.TransModeButton->Checked == before; }));
    t.Window->hide();

    QObject::disconnect(shot);
    // The handlers capture this test's locals by reference and would dangle after it returns.
    // These three share a type and fit in one loop; the remaining two have other signatures and
    // are emptied one by one.
    for (auto* h : {&handoff::ShowRangeFrame, &handoff::HideRangeFrame, &handoff::ClickPlayVoiceButton}) {
        h->Set({});
    }
    handoff::IsRangeFrameHidden.Set({});
    handoff::SwitchRange.Set({});
}

TEST_F(HotkeyX11, LoginRegistersTheSwitchedOnHotkeysOnceUntilCleared)
{
    // Each group of settings tests a different path: switched on, switched off though it has a
    // valid pair, switched on with an unusable key, and the range choice, which stores a modifier
    // alone.
    GlobalUserConfig.Update([](UserConfig& c) {
        c.ShowHotKey1 = true;
        c.TranslateHotkeyValue1 = "Ctrl";
        c.TranslateHotkeyValue2 = "D";
        c.ShowHotKey2 = false;
        c.RangeHotkeyValue1 = "Ctrl";
        c.RangeHotkeyValue2 = "F";
        c.ShowHotKey3 = true;
        c.HideRangeHotkeyValue1 = "Ctrl";
        c.HideRangeHotkeyValue2 = "E";
        c.TransModeHotKeyUse = true;
        c.TransModeHotkeyValue1 = "Ctrl";
        c.TransModeHotkeyValue2 = "Z9"; // not a key: logged and skipped
        c.ChoiceRangeHotKeyUse = true;
        c.ChoiceRangeHotkeyValue = "Alt";
    });
    std::vector<int> ranges;
    handoff::SwitchRange.Set([&](int n) { ranges.push_back(n); });

    const auto names = [] {
        std::vector<std::string> out;
        for (const auto& [name, id] : HeldHotkeys()) {
            out.push_back(name);
        }
        return out;
    };
    // Ctrl+D and Ctrl+E come from the two plain hotkeys, and the range choice's "Alt" spreads to
    // F1 through F4. Ctrl+F is missing because its switch is off, and Z9 because it is no key. The
    // vectors are compared in order, so this list follows the order HeldHotkeys yields.
    const std::vector<std::string> expected = {"AltF1", "AltF2", "AltF3", "AltF4", "CtrlD", "CtrlE"};
    InitRegisterHotkey(HotkeyLogin());
    EXPECT_EQ(names(), expected);
    InitRegisterHotkey(HotkeyLogin());
    EXPECT_EQ(names(), expected);

    rival.Type(XK_Alt_L, XK_F2);
    // The number of the function key becomes the callback's argument: Alt+F2 has to choose range
    // 2.
    ASSERT_TRUE(PumpUntil([&] { return ranges == std::vector<int>{2}; }));
    rival.Type(XK_Control_L, XK_d);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 1; }));

    // The workbench's show releases them; its close registers them again.
    ReleaseHotkeys();
    EXPECT_TRUE(HeldHotkeys().empty());
    InitRegisterHotkey(HotkeyLogin());
    // Releasing left the mark in place, so this login still counts as registered and the call does
    // nothing. The mark has to be cleared first, after which the same call registers the six
    // again.
    EXPECT_TRUE(HeldHotkeys().empty());
    ClearHotkeysRegistered(HotkeyLogin());
    InitRegisterHotkey(HotkeyLogin());
    EXPECT_EQ(names(), expected);
    handoff::SwitchRange.Set({});
}

// "登出" from the quit box: the first account's grabs go system-wide, its keys reach nothing from
// the login window, and the next account's login registers that account's own keys.
TEST_F(HotkeyX11, LogOutReleasesTheHotkeysAndTheNextLoginRegistersItsOwn)
{
    WireHotkeys();
    // The settings are written before the registration reads them, and HotkeyLogin() is asked anew
    // on each call because logging out moves on to another login number.
    const auto login = [](const char* key) {
        TranslateOnCtrl(key);
        InitRegisterHotkey(HotkeyLogin());
    };
    login("D");
    ASSERT_EQ(HeldHotkeys().count("CtrlD"), 1u);

    LogOut();
    EXPECT_TRUE(HeldHotkeys().empty());
    EXPECT_FALSE(HotkeysRegistered.load());
    rival.Type(XK_Control_L, XK_d);
    Settle();
    EXPECT_EQ(processes.load(), 0);
    // Released on the server too: another program may take the pair now.
    EXPECT_TRUE(rival.Grab(ControlMask, XK_d));
    rival.Ungrab(ControlMask, XK_d);

    login("E");
    EXPECT_EQ(HeldHotkeys().count("CtrlE"), 1u);
    EXPECT_EQ(HeldHotkeys().count("CtrlD"), 0u);
    rival.Type(XK_Control_L, XK_e);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 1; }));
    if (QWidget* w = GlobalLogin().Window.data()) {
        w->hide();
    }
}

// A login's registration task that runs only after "登出" registers nothing and does not count
// as the next account's: that account's login still registers its own keys.
TEST_F(HotkeyX11, ARegistrationStillPendingAtLogOutLeavesTheNextLoginsAlone)
{
    WireHotkeys();
    TranslateOnCtrl("D");
    // The number is taken before the log-out, as a queued registration task would carry it. By the
    // time it is used it no longer matches the current login, and the call has to do nothing.
    const std::uint64_t first = HotkeyLogin();
    LogOut();
    InitRegisterHotkey(first);
    EXPECT_TRUE(HeldHotkeys().empty());
    EXPECT_FALSE(HotkeysRegistered.load());

    TranslateOnCtrl("E");
    const std::uint64_t second = HotkeyLogin();
    EXPECT_NE(second, first);
    InitRegisterHotkey(second);
    EXPECT_EQ(HeldHotkeys().count("CtrlE"), 1u);
    // The first login's late workbench step neither clears the second's mark nor registers.
    ClearHotkeysRegistered(first);
    InitRegisterHotkey(first);
    // The mark holds the number of the login that registered, not a mere yes or no. That is how a
    // late call with the first number can be told apart and leave the second login's keys and mark
    // alone.
    EXPECT_EQ(HotkeysRegistered.load(), second);
    EXPECT_EQ(HeldHotkeys().size(), 1u);
    rival.Type(XK_Control_L, XK_e);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 1; }));
    if (QWidget* w = GlobalLogin().Window.data()) {
        w->hide();
    }
}

// Adds the hotkey dialog to the X11 fixture. The settings page is not built here: one plain button
// stands in for both page buttons the tests need, so that the dialog has somewhere to write the
// new pair.
class ShortcutKeyDialog : public HotkeyX11 {
protected:
    void SetUp() override
    {
        HotkeyX11::SetUp();
        BuildShortcutKey();
        button = new QPushButton;
        GlobalSetting().TranslateHotKeyButton = button;
        GlobalSetting().TTSHotKeyButton = button;
    }
    void TearDown() override
    {
        // The dialog is global and outlives a test. One that a failed check left open would
        // otherwise be met by the next test.
        if (ShortcutKey& d = GlobalShortcutKey(); d.Window->isVisible()) {
            d.Window->close();
        }
        // The button has no parent widget, so nothing else deletes it.
        delete button;
        HotkeyX11::TearDown();
    }
    QString Label() const { return GlobalShortcutKey().HotKeyLabel->text(); }

    QPushButton* button = nullptr;
};

TEST_F(ShortcutKeyDialog, CapturesOneModifierAndOneKey)
{
    GlobalUserConfig.Update([](UserConfig& c) {
        c.TTSHotkeyValue1 = "Ctrl";
        c.TTSHotkeyValue2 = "R";
    });
    ShowShortcutKey("tts");
    ShortcutKey& d = GlobalShortcutKey();
    EXPECT_EQ(d.Window->windowTitle(), QStringLiteral("朗读快捷键设定"));
    EXPECT_EQ(Label(), QStringLiteral("Ctrl + R"));

    // Each press replaces the whole capture. Two modifiers at once give none, so Ctrl+Shift+K
    // becomes plain "K"; the keypad flag and Meta are ignored; a modifier pressed alone fills Key1
    // and leaves Key2 empty; a key without a name clears both.
    const struct {
        int key;
        int modifiers;
        const char* key1;
        const char* key2;
        const char* label;
    } presses[] = {
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "", "K", "K"},
        {Qt::Key_D, Qt::AltModifier, "Alt", "D", "Alt + D"},
        {Qt::Key_F5, Qt::NoModifier, "", "F5", "F5"},
        {Qt::Key_F5, Qt::KeypadModifier | Qt::ShiftModifier, "Shift", "F5", "Shift + F5"},
        {Qt::Key_Control, Qt::ControlModifier, "Ctrl", "", "Ctrl"},
        {Qt::Key_Alt, Qt::NoModifier, "Alt", "", "Alt"},
        {Qt::Key_Escape, Qt::NoModifier, "", "", "无效的键位"},
        {Qt::Key_Q, Qt::MetaModifier, "", "Q", "Q"},
    };
    for (const auto& p : presses) {
        ShortcutKeyPressEvent(p.key, p.modifiers);
        EXPECT_EQ(d.Key1, p.key1) << p.label;
        EXPECT_EQ(d.Key2, p.key2) << p.label;
        EXPECT_EQ(Label(), QString::fromUtf8(p.label));
    }

    // Nothing captured: the dialog says so and stays.
    BoxCatcher boxes;
    ShortcutKeyPressEvent(Qt::Key_Escape, Qt::NoModifier);
    ClickEnterButton();
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("编辑失败"));
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("无效的键位"));
    EXPECT_TRUE(d.Window->isVisible());

    // With the switch off the pair is stored without registering anything.
    ShortcutKeyPressEvent(Qt::Key_Q, Qt::ControlModifier);
    ClickEnterButton();
    EXPECT_FALSE(d.Window->isVisible());
    EXPECT_TRUE(HeldHotkeys().empty());
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.TTSHotkeyValue2; }), "Q");
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl+Q"));
    // A successful confirm empties the dialog's type, both keys and its label, so the next opening
    // does not start with this pair.
    EXPECT_TRUE(d.KeyType.empty());
    EXPECT_TRUE(d.Key1.empty() && d.Key2.empty() && Label().isEmpty());
}

TEST_F(ShortcutKeyDialog, AFailedEditKeepsTheWorkingHotkey)
{
    GlobalUserConfig.Update([](UserConfig& c) {
        c.ShowHotKey1 = true;
        c.TranslateHotkeyValue1 = "Alt";
        c.TranslateHotkeyValue2 = "F7";
    });
    // The stored pair and the live registration are set up to agree, as after a login. The rival's
    // hold on Alt+F8 then makes the new pair fail at the server, though its names are valid.
    ASSERT_FALSE(RegisterHotkey("Alt", "F7", &TranslateHotkeyAction));
    ASSERT_TRUE(rival.Grab(Mod1Mask, XK_F8));

    ShowShortcutKey("translate");
    ShortcutKey& d = GlobalShortcutKey();
    EXPECT_EQ(d.Window->windowTitle(), QStringLiteral("翻译快捷键设定"));
    ShortcutKeyPressEvent(Qt::Key_F8, Qt::AltModifier);
    BoxCatcher boxes;
    ClickEnterButton();
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("注册快捷键失败"));
    EXPECT_TRUE(boxes.Seen[0].text.trimmed().startsWith(QStringLiteral("快捷键注册失败: ")))
        << boxes.Seen[0].text.toStdString();
    EXPECT_TRUE(d.Window->isVisible());
    // A refused edit must change neither the settings nor the registration. If the old pair were
    // let go before the new one was secured, the user would be left with no hotkey.
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.TranslateHotkeyValue2; }), "F7");
    EXPECT_EQ(HeldHotkeys().count("AltF7"), 1u);
    EXPECT_EQ(HeldHotkeys().count("AltF8"), 0u);
    rival.Type(XK_Alt_L, XK_F7);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 1; })) << "the old hotkey still works";

    // Once the combination is free the same confirm moves the hotkey.
    rival.Ungrab(Mod1Mask, XK_F8);
    // No key is pressed again: the failed attempt kept Alt+F8 in the dialog, so a second confirm
    // is enough.
    ClickEnterButton();
    EXPECT_FALSE(d.Window->isVisible());
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.TranslateHotkeyValue2; }), "F8");
    EXPECT_EQ(button->text(), QStringLiteral("Alt+F8"));
    EXPECT_EQ(HeldHotkeys().count("AltF7"), 0u);
    rival.Type(XK_Alt_L, XK_F8);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 2; }));
    // The list of held hotkeys shows just the program's view. The rival's successful grab proves
    // that the server has released Alt+F7 too.
    EXPECT_TRUE(rival.Grab(Mod1Mask, XK_F7)) << "the old pair was let go";
    rival.Ungrab(Mod1Mask, XK_F7);
}

// The settings window's hotkey page through the real hand-offs: the switch registers the pair
// system-wide, its button opens the dialog, the dialog moves the hotkey, the switch releases it.
TEST_F(HotkeyX11, TheSettingsPageDrivesTheHotkeysEndToEnd)
{
    WireHotkeys();
    BuildShortcutKey();
    InitSetting();
    GlobalUserConfig.Update([](UserConfig& c) {
        c.ShowHotKey1 = false;
        c.TranslateHotkeyValue1 = "Alt";
        c.TranslateHotkeyValue2 = "F6";
    });
    // Copies the settings just written into the page, so the switch starts off and the first press
    // turns it on.
    SettingSetConfig();
    Setting& s = GlobalSetting();
    // Reads the stored setting instead of the switch's look, so waiting on it shows that the press
    // went through to the configuration.
    const auto on = [] { return GlobalUserConfig.Read([](const UserConfig& c) { return c.ShowHotKey1; }); };

    s.TranslateHotKeySwitch->Press();
    ASSERT_TRUE(PumpUntil(on));
    EXPECT_EQ(HeldHotkeys().count("AltF6"), 1u);
    rival.Type(XK_Alt_L, XK_F6);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 1; }));

    s.TranslateHotKeyButton->click();
    ShortcutKey& d = GlobalShortcutKey();
    ASSERT_TRUE(d.Window->isVisible());
    EXPECT_EQ(d.Window->windowTitle(), QStringLiteral("翻译快捷键设定"));
    EXPECT_EQ(d.HotKeyLabel->text(), QStringLiteral("Alt + F6"));
    ShortcutKeyPressEvent(Qt::Key_F4, Qt::ShiftModifier);
    d.EnterButton->click();
    EXPECT_FALSE(d.Window->isVisible());
    // The dialog changes the real page's button here, and the next key press checks that the
    // registration moved along with the text.
    EXPECT_EQ(s.TranslateHotKeyButton->text(), QStringLiteral("Shift+F4"));
    rival.Type(XK_Shift_L, XK_F4);
    ASSERT_TRUE(PumpUntil([&] { return processes.load() == 2; }));

    s.TranslateHotKeySwitch->Press();
    ASSERT_TRUE(PumpUntil([&] { return !on(); }));
    EXPECT_TRUE(HeldHotkeys().empty());
}

} // namespace
} // namespace tolvi
