// What is typed or set in the text-block panel, kept on every way out of it, with the X server's
// own pointer and keyboard (XTest) under openbox: each way out (another block, the page, a tool
// button, another page, "重新贴字", the export and batch menus, Alt+F4, the window's close
// request, no way out at all) leaves the typed translation in the page's saved file; every style
// field of the panel the same; a quick click on another block after typing moves nothing, also
// while the save is slow; no block, page scroll or edit stroke follows the pointer with no button held.

#include "editor_fixture.h"

#include "../desktop/desktop_shot.h"
#include "../foundation/gui_test_util.h"
#include "engines/engine_flags.h"
#include "quit_signals.h"
#include "start_up.h"
#include "ui/manga/editor/block_render.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/page_edits.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/screen/screen.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tolvi::manga {
namespace {

using namespace std::chrono_literals;
using fixture::EditorPage;
using test::PumpUntil;

// What the windows of this program have been told of the pointer, as Qt hands it to them.
class PointerWatch : public QObject {
public:
    PointerWatch() { qApp->installEventFilter(this); }
    ~PointerWatch() override { qApp->removeEventFilter(this); }
    QPoint Last;
    int Presses = 0;
    int Releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counted once, at the window, before the widgets see it.
        if (watched->isWindowType()) {
            switch (event->type()) {
            case QEvent::MouseMove:
                Last = static_cast<QMouseEvent*>(event)->globalPos();
                break;
            case QEvent::MouseButtonPress:
                Last = static_cast<QMouseEvent*>(event)->globalPos();
                ++Presses;
                break;
            case QEvent::MouseButtonRelease:
                Last = static_cast<QMouseEvent*>(event)->globalPos();
                ++Releases;
                break;
            default:
                break;
            }
        }
        return false;
    }
};

// The user's mouse and keyboard, as the X server gets them from a device.
class User {
public:
    User() : m_display(XOpenDisplay(nullptr)) {}
    ~User()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    bool Ready() const { return m_display != nullptr; }

    // The pointer goes to `at` (screen pixels), and the program has seen it get there.
    void MoveTo(QPoint at)
    {
        // From a pixel beside it: a pointer that stands there already makes no motion.
        XTestFakeMotionEvent(m_display, -1, at.x() + 1, at.y() + 1, CurrentTime);
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
        // What the click does is checked by its outcome; this only keeps the press after the motion.
        PumpUntil([&] { return m_watch.Last == at; }, std::chrono::seconds(5));
    }
    // From where it is by `by`, in steps of a few pixels as a hand moves it, no button held.
    void Travel(QPoint from, QPoint by)
    {
        const int steps = 16;
        for (int i = 1; i < steps; ++i) {
            XTestFakeMotionEvent(m_display, -1, from.x() + by.x() * i / steps, from.y() + by.y() * i / steps,
                                 CurrentTime);
            XSync(m_display, False);
            std::this_thread::sleep_for(5ms);
        }
        MoveTo(from + by);
    }
    // A click at `at`: press and release `held` apart (0 as `xdotool click` gives it), then waits
    // until the program has seen the release.
    void Click(QPoint at, std::chrono::milliseconds held = 100ms)
    {
        MoveTo(at);
        const int releases = m_watch.Releases;
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        if (held.count() > 0) {
            XSync(m_display, False);
            std::this_thread::sleep_for(held);
        }
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
        EXPECT_TRUE(PumpUntil([&] { return m_watch.Releases > releases; })) << "the release never came";
    }
    // A drag from `from` by `by` with the left button held all the way; `held` runs before the release.
    void Drag(QPoint from, QPoint by, const std::function<void()>& held)
    {
        MoveTo(from);
        const int presses = m_watch.Presses;
        const int releases = m_watch.Releases;
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XSync(m_display, False);
        EXPECT_TRUE(PumpUntil([&] { return m_watch.Presses > presses; })) << "the press never came";
        Travel(from, by);
        held();
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
        EXPECT_TRUE(PumpUntil([&] { return m_watch.Releases > releases; })) << "the release never came";
    }
    // A click in the middle of `widget`, once the window stands where it goes and the widget is the
    // one under that point.
    void ClickOn(QWidget* widget)
    {
        EXPECT_TRUE(PumpUntil([widget] {
            return QApplication::widgetAt(widget->mapToGlobal(widget->rect().center())) == widget;
        })) << "never under the pointer";
        Click(widget->mapToGlobal(widget->rect().center()));
    }
    void Key(KeySym sym, KeySym modifier = NoSymbol)
    {
        if (modifier != NoSymbol) {
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, modifier), True, CurrentTime);
        }
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (modifier != NoSymbol) {
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, modifier), False, CurrentTime);
        }
        XSync(m_display, False);
        std::this_thread::sleep_for(20ms);
    }
    // Lower-case letters, digits and blanks.
    void Type(const std::string& text)
    {
        for (const char c : text) {
            Key(c == ' ' ? XK_space : static_cast<KeySym>(c));
        }
    }
    // A click on a button whose menu opens on the press and runs its own event loop until it
    // closes: Escape closes it once it shows.
    void ClickMenuButton(QWidget* button)
    {
        auto* closer = new QTimer(qApp);
        QObject::connect(closer, &QTimer::timeout, closer, [this, closer] {
            if (QApplication::activePopupWidget() != nullptr) {
                closer->deleteLater();
                closer->stop();
                Key(XK_Escape);
            }
        });
        closer->start(50);
        Click(button->mapToGlobal(button->rect().center()));
        EXPECT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    }
    // What the window manager's close button sends for a window: _NET_CLOSE_WINDOW, as a pager.
    void AskToClose(unsigned long window)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(m_display, False);
    }
    // The buttons the X server holds down now.
    unsigned int ButtonMask()
    {
        ::Window root = 0;
        ::Window child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    }

private:
    Display* m_display;
    PointerWatch m_watch;
};

// A control of the text-block panel, scrolled into sight first as a user scrolls to it.
void ClickInPanel(User& user, QWidget* control)
{
    GlobalTextBlockTab().TabScrollArea->ensureWidgetVisible(control);
    QCoreApplication::processEvents();
    user.Click(control->mapToGlobal(control->rect().center()));
}

QPoint Global(const QWidget* w, QPoint p)
{
    return w->mapToGlobal(p);
}
QPoint Middle(const QWidget* w)
{
    return Global(w, w->rect().center());
}

// A bubble with a style of its own, as the panel shows it.
MangaTextBlock Bubble(int x, int y, int w, int h, const char* text)
{
    MangaTextBlock b = fixture::Bubble(x, y, w, h, text);
    b.FontSelector = "A";
    b.LineHeight = 1.2;
    b.LetterSpacing = 1;
    b.LayoutMethodHor = "middle";
    b.LayoutMethodVer = "middle";
    return b;
}

constexpr int kLetsGo = 2;
// The program's own delay of the save while typing, as it was before any test changed it.
std::chrono::milliseconds ProgramSaveDelay()
{
    static const std::chrono::milliseconds delay = EditSaveDelay;
    return delay;
}
constexpr int kFindIt = 3;
const std::string kTyped = "lets go now";

// Two pages of 1800 x 2700 with four blocks each, the first shown fitted in the workbench, on the
// desktop's screen with the window manager's frame.
class KeptEdits : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_user.Ready());
        SetFontPathMap({{"A", "A.ttf"}, {"B", "B.ttf"}});
        GlobalTextBlockTab().RefreshFontBox();
        RDRReady = false;
        // No save while typing unless a case asks for it: each way out saves on its own.
        ProgramSaveDelay();
        EditSaveDelay = std::chrono::hours(1);
    }
    void TearDown() override
    {
        End();
        BlockEditSaveSeam = nullptr;
        EditSaveDelay = ProgramSaveDelay();
    }

    // One case: both pages written afresh and listed, the second shown.
    void Begin()
    {
        for (const EditorPage* page : {&m_other, &m_page}) {
            page->WriteStore({Bubble(120, 140, 420, 220, "HEY!"), Bubble(1200, 160, 460, 240, "OVER HERE"),
                              Bubble(300, 2300, 380, 160, "LET'S GO"),
                              Bubble(1276, 2431, 300, 140, "FIND IT!")},
                             {"嘿!", "这边", "走吧", "找到它!"});
        }
        m_stored = Stored();
        fixture::OpenPage(m_other.Page());
        fixture::OpenPage(m_page.Page());
        Show();
    }
    void End()
    {
        Settle();
        ClearImageListWidget();
        delete SrcRenderTextBlock.data();
        delete TgtRenderTextBlock.data();
        QCoreApplication::processEvents();
    }

    static void Show()
    {
        Manga& m = GlobalManga();
        fixture::ShowWorkbench();
        m.Window->move(100, 60);
        m.Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m.Window));
        ASSERT_TRUE(PumpUntil([] { return TgtRenderTextBlock && TgtRenderTextBlock->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(m.Window));
        // Where the program believes the window stands is where the server has it, so that a point
        // of a widget is where the pointer goes.
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        QWidget* w = m.Window;
        ASSERT_TRUE(PumpUntil([w] {
            const test::WindowPlace place = test::ServerPlace("", w->winId());
            return place.W > 0 && QPoint(place.X, place.Y) == w->mapToGlobal(QPoint(0, 0));
        }));
    }
    static TextBlockButton* Overlay(int index)
    {
        return TgtRenderTextBlock->TextBlockButtonMap.at(index).data();
    }
    static TextBlockTab& Tab() { return GlobalTextBlockTab(); }
    MangaJsonData Stored() const { return ReadJsonData(m_page.Path()).value; }
    std::string StoredText(int index) const { return Stored().TranslatedText.at(static_cast<size_t>(index)); }
    static void Settle()
    {
        ASSERT_TRUE(PumpUntil([] { return !EditOperationRunning.load(); }));
        QCoreApplication::processEvents();
    }

    // Selects `index` with a click, then types `text` over its translation with real keys.
    void SelectAndType(int index, const std::string& text)
    {
        m_user.ClickOn(Overlay(index));
        ASSERT_TRUE(PumpUntil([&] { return Tab().ClickIndex == index && Tab().Window->isVisible(); }));
        ClickInPanel(m_user, Tab().TgtTextBrowser);
        ASSERT_TRUE(PumpUntil([] { return Tab().TgtTextBrowser->hasFocus(); }));
        m_user.Key(XK_a, XK_Control_L);
        m_user.Type(text);
        ASSERT_TRUE(PumpUntil([&] { return Tab().TgtText == QString::fromStdString(text); }))
            << Tab().TgtText.toStdString();
    }

    User m_user;
    fixture::RenderService m_service{QSize(1800, 2700)};
    EditorPage m_other{1800, 2700, QStringLiteral("a.png")};
    EditorPage m_page{1800, 2700, QStringLiteral("p.png")};
    MangaJsonData m_stored;
};

// Each way out of the translation field, taken with the pointer or the keyboard as a user takes it.
TEST_F(KeptEdits, ATypedTranslationIsSavedOnEveryWayOut)
{
    Manga& m = GlobalManga();
    struct Way {
        const char* name;
        std::function<void(KeptEdits&)> take;
    };
    const std::vector<Way> ways = {
        {"another_block", [](KeptEdits& t) { t.m_user.ClickOn(Overlay(kFindIt)); }},
        {"the_page",
         [](KeptEdits& t) {
             // A spot of the page between the blocks.
             const RenderTextBlock* view = TgtRenderTextBlock.data();
             t.m_user.Click(Global(view->ImageLabel, QPoint(RoundHalfAway(900 * view->RateW),
                                                            RoundHalfAway(1300 * view->RateH))));
         }},
        {"tool_button", [&m](KeptEdits& t) { t.m_user.Click(Middle(m.ManualOCRButton)); }},
        {"page_switch",
         [&m](KeptEdits& t) {
             QListWidget* list = m.ImageListWidget;
             t.m_user.Click(Global(list->viewport(), list->visualItemRect(list->item(0)).center()));
         }},
        {"rerender", [](KeptEdits& t) { ClickInPanel(t.m_user, Tab().RdrButton); }},
        {"export_menu", [&m](KeptEdits& t) { t.m_user.ClickMenuButton(m.OutputButton); }},
        {"batch_menu", [&m](KeptEdits& t) { t.m_user.ClickMenuButton(m.TransButton); }},
        {"alt_f4", [](KeptEdits& t) { t.m_user.Key(XK_F4, XK_Alt_L); }},
        {"close_button", [&m](KeptEdits& t) { t.m_user.AskToClose(m.Window->winId()); }},
        {"no_way_out", [](KeptEdits&) {}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // With no way out, the pause-free save while typing writes it.
        EditSaveDelay = std::string(way.name) == "no_way_out" ? ProgramSaveDelay() : std::chrono::hours(1);
        Begin();
        SelectAndType(kLetsGo, kTyped);
        way.take(*this);
        EXPECT_TRUE(PumpUntil([&] { return StoredText(kLetsGo) == kTyped; }))
            << "the page's file holds " << StoredText(kLetsGo);
        test::Shot((std::string("kept_edits_") + way.name).c_str());
        Settle();
        // "重新贴字" writes the panel's style into the block too; no block moves on any way out.
        const MangaJsonData stored = Stored();
        for (size_t i = 0; i < stored.TextBlock.size(); ++i) {
            EXPECT_EQ(stored.TextBlock[i].BlockCoordinate, m_stored.TextBlock[i].BlockCoordinate) << i;
            EXPECT_EQ(stored.TextBlock[i].Coordinate, m_stored.TextBlock[i].Coordinate) << i;
        }
        if (!m.Window->isVisible()) {
            Show();
        }
        End();
    }
}

// Every style field of the panel, left by a click on another block.
TEST_F(KeptEdits, AStyleEditIsSavedOnTheWayOut)
{
    struct Field {
        const char* name;
        std::function<void(User&)> edit;
        std::function<bool(const MangaTextBlock&)> saved;
    };
    const std::vector<Field> fields = {
        {"font", [](User&) { Tab().FontBox->setCurrentText(QStringLiteral("B")); },
         [](const MangaTextBlock& b) { return b.FontSelector == "B"; }},
        {"bold", [](User& u) { ClickInPanel(u, Tab().FontBoldButton); },
         [](const MangaTextBlock& b) { return b.FontBold && b.FontWeight == 700; }},
        {"size", [](User&) { Tab().FontSizeBox->setValue(48); },
         [](const MangaTextBlock& b) {
             // Grown by the difference on every side, as a re-render at that size grows it.
             return b.TextSize == 48 && b.BlockCoordinate.UpperLeft == std::vector<int>{292, 2292} &&
                    b.BlockCoordinate.LowerRight == std::vector<int>{688, 2468};
         }},
        {"colour",
         [](User&) { TextBlockColorChosen(QStringLiteral("TextBlockFontColor"), QStringLiteral("#FF0000")); },
         [](const MangaTextBlock& b) {
             return b.ForegroundColor == std::vector<int>{255, 0, 0};
         }},
        {"outline_width", [](User&) { Tab().ShadowSizeBox->setValue(3.5); },
         [](const MangaTextBlock& b) { return b.ShadowSize == 3.5; }},
        {"outline_colour",
         [](User&) {
             TextBlockColorChosen(QStringLiteral("TextBlockShadowColor"), QStringLiteral("#00FF00"));
         },
         [](const MangaTextBlock& b) {
             return b.BackgroundColor == std::vector<int>{0, 255, 0};
         }},
        {"direction", [](User&) { Tab().AlignmentBox->setCurrentText(QStringLiteral("竖向")); },
         [](const MangaTextBlock& b) { return b.IsVertical; }},
        {"line_height", [](User&) { Tab().LineHeightBox->setValue(1.8); },
         [](const MangaTextBlock& b) { return b.LineHeight == 1.8; }},
        {"letter_spacing", [](User&) { Tab().LetterSpacingBox->setValue(2.5); },
         [](const MangaTextBlock& b) { return b.LetterSpacing == 2.5; }},
        {"horizontal_layout", [](User& u) { ClickInPanel(u, Tab().HorGroup->button(0)); },
         [](const MangaTextBlock& b) { return b.LayoutMethodHor == "start"; }},
        {"vertical_layout", [](User& u) { ClickInPanel(u, Tab().VerGroup->button(2)); },
         [](const MangaTextBlock& b) { return b.LayoutMethodVer == "end"; }},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        Begin();
        m_user.ClickOn(Overlay(kLetsGo));
        ASSERT_TRUE(PumpUntil([] { return Tab().ClickIndex == kLetsGo && Tab().Window->isVisible(); }));
        field.edit(m_user);
        QCoreApplication::processEvents();
        m_user.ClickOn(Overlay(kFindIt));
        EXPECT_TRUE(PumpUntil([&] { return field.saved(Stored().TextBlock[kLetsGo]); }));
        Settle();
        const MangaJsonData stored = Stored();
        EXPECT_EQ(stored.TextBlock[kFindIt], m_stored.TextBlock[kFindIt]);
        EXPECT_EQ(stored.TranslatedText, m_stored.TranslatedText);
        // Selected again, the block shows what was saved for it.
        m_user.ClickOn(Overlay(kLetsGo));
        ASSERT_TRUE(PumpUntil([] { return Tab().ClickIndex == kLetsGo; }));
        const BlockStyle shown = Tab().RenderInput().Style;
        MangaTextBlock again = stored.TextBlock[kLetsGo];
        ApplyBlockStyle(again, shown);
        EXPECT_EQ(again, stored.TextBlock[kLetsGo]) << "the panel shows the saved style";
        if (std::string(field.name) == "size") {
            test::Shot("kept_edits_style_size");
        }
        End();
    }
}

// A save that fails says why and keeps the typed text in the field, with its block selected and the
// workbench open; the next way out saves it.
TEST_F(KeptEdits, AFailedSaveSaysSoAndKeepsTheTextInTheField)
{
    Manga& m = GlobalManga();
    Begin();
    SelectAndType(kLetsGo, kTyped);
    int tries = 0;
    BlockEditSaveSeam = [&tries](const std::string&) {
        ++tries;
        return Error("磁盘已满", ErrorKind::Other);
    };
    m_user.ClickOn(Overlay(kFindIt));
    ASSERT_TRUE(PumpUntil([&] { return tries == 1 && m.ToastButton->isVisible(); }));
    EXPECT_EQ(m.ToastButton->text().trimmed(),
              QStringLiteral("保存文本块失败: 磁盘已满, 输入的内容仍在文本块面板中"));
    EXPECT_EQ(Tab().ClickIndex, kLetsGo) << "the other block was not selected";
    EXPECT_EQ(Tab().TgtTextBrowser->toPlainText(), QString::fromStdString(kTyped));
    EXPECT_EQ(StoredText(kLetsGo), "走吧");
    test::Shot("kept_edits_save_failed");

    m.Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m.Window));
    m_user.Key(XK_F4, XK_Alt_L);
    ASSERT_TRUE(PumpUntil([&] { return tries == 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.Window->isVisible()) << "the workbench closed with the edit unsaved";

    BlockEditSaveSeam = nullptr;
    m_user.ClickOn(Overlay(kFindIt));
    EXPECT_TRUE(PumpUntil([&] { return StoredText(kLetsGo) == kTyped; }));
    EXPECT_TRUE(PumpUntil([] { return Tab().ClickIndex == kFindIt; }));
}

// After typing, a click on another block as `xdotool click` gives it (press and release at once),
// then the pointer moves on with no button held: the block stays. Also while the save is slow (the
// press and release both come while it runs), and while it waits for the page's lock, as a batch
// step of the page holds it.
TEST_F(KeptEdits, AQuickClickAfterTypingMovesNothing)
{
    enum class Save { Quick, Slow, Locked };
    for (const Save save : {Save::Quick, Save::Slow, Save::Locked}) {
        for (int round = 0; round < 4; ++round) {
            const bool slow = save != Save::Quick;
            SCOPED_TRACE(testing::Message() << "save " << static_cast<int>(save) << ", round " << round);
            Begin();
            SelectAndType(kLetsGo, "go " + std::to_string(round));
            const QRect shown = Overlay(kFindIt)->geometry();
            std::optional<PageLock> lock;
            if (save == Save::Locked) {
                lock.emplace(LockPage(m_page.Path()));
            }
            if (save == Save::Slow) {
                BlockEditSaveSeam = [](const std::string&) {
                    std::this_thread::sleep_for(400ms);
                    return Error();
                };
            }
            const QPoint at = Middle(Overlay(kFindIt));
            m_user.Click(at, 0ms);
            m_user.Travel(at, QPoint(80, 40));
            ASSERT_EQ(m_user.ButtonMask(), 0u);
            EXPECT_EQ(Overlay(kFindIt)->geometry(), shown)
                << "the block followed the pointer with no button held";
            if (round == 0 && save != Save::Slow) {
                test::Shot(slow ? "kept_edits_quick_click_locked" : "kept_edits_quick_click");
            }
            lock.reset();
            BlockEditSaveSeam = nullptr;
            EXPECT_TRUE(PumpUntil([&] { return StoredText(kLetsGo) == "go " + std::to_string(round); }));
            Settle();
            m_user.Travel(at + QPoint(80, 40), QPoint(-30, 20));
            EXPECT_EQ(Overlay(kFindIt)->geometry(), shown);
            EXPECT_EQ(Stored().TextBlock, m_stored.TextBlock) << "no block moved";
            End();
        }
    }
}

// A press whose release never reached the program (it met another program's grab on its way): the
// program's own state holds the button down for the motions after it, as Qt's does then, while the
// X server holds none. The block stays; a real drag afterwards still moves it.
TEST_F(KeptEdits, APressWhoseReleaseNeverCameMovesNothing)
{
    Begin();
    SelectAndType(kLetsGo, kTyped);
    TextBlockButton* findIt = Overlay(kFindIt);
    const QRect shown = findIt->geometry();
    QWindow* window = GlobalManga().Window->windowHandle();
    const QPoint from = findIt->mapTo(findIt->window(), findIt->rect().center());
    m_user.MoveTo(Middle(findIt));
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    ASSERT_EQ(Tab().ClickIndex, kLetsGo);
    for (int i = 1; i <= 16; ++i) {
        QTest::mouseMove(window, from + QPoint(80, 40) * i / 16);
    }
    ASSERT_EQ(m_user.ButtonMask(), 0u);
    EXPECT_EQ(findIt->geometry(), shown) << "the block followed the pointer with no button held";
    test::Shot("kept_edits_release_never_came");
    // The program's state let go of the button where the pointer stands, away from the block.
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(80, 40));
    Settle();
    EXPECT_EQ(Stored().TextBlock, m_stored.TextBlock) << "no block moved";
    EXPECT_EQ(StoredText(kLetsGo), kTyped) << "the press left the panel";
}

// Each gesture of the translated view follows the pointer only while the left button is held: after
// typing, a click as `xdotool click` gives it then motion with no button held moves no block, scrolls
// no page and draws no stroke; so too while the typed text's save at the press is slow, or waits in an
// event loop of its own as a box would (the release is handled inside the press), and after a press
// whose release never reached the program (its own state holds the button, the X server none). A drag
// with the button held does each afterwards.
TEST_F(KeptEdits, AGestureFollowsThePointerOnlyWhileTheButtonIsHeld)
{
    Manga& m = GlobalManga();
    enum class Gesture { Block, Scroll, Stroke };
    enum class Way { QuickClick, SlowSave, ModalSave, ReleaseNeverCame };
    const std::pair<Gesture, const char*> gestures[] = {
        {Gesture::Block, "block"}, {Gesture::Scroll, "scroll"}, {Gesture::Stroke, "stroke"}};
    const std::pair<Way, const char*> ways[] = {{Way::QuickClick, "quick_click"},
                                                {Way::SlowSave, "slow_save"},
                                                {Way::ModalSave, "modal_save"},
                                                {Way::ReleaseNeverCame, "release_never_came"}};
    const QPoint by(80, 40);
    for (const auto& [gesture, gestureName] : gestures) {
        for (const auto& [way, wayName] : ways) {
            const std::string name = std::string(gestureName) + "_" + wayName;
            SCOPED_TRACE(name);
            const std::string typed = std::string(gestureName) + " " + std::to_string(static_cast<int>(way));
            Begin();
            SelectAndType(kLetsGo, typed);
            RenderTextBlock* view = TgtRenderTextBlock.data();
            QPoint at;
            // What the gesture changes, as the screen shows it.
            std::function<std::string()> shown;
            switch (gesture) {
            case Gesture::Block:
                at = Middle(Overlay(kFindIt));
                shown = [] {
                    const TextBlockButton* o = Overlay(kFindIt);
                    const QPoint p = o->mapToGlobal(QPoint(0, 0));
                    return QStringLiteral("block at %1,%2 %3x%4")
                        .arg(p.x())
                        .arg(p.y())
                        .arg(o->width())
                        .arg(o->height())
                        .toStdString();
                };
                break;
            case Gesture::Scroll: {
                // At full size, scrolled to the page's middle, where no block lies.
                view->CustomScaled(QStringLiteral("100%"));
                QScrollBar* h = view->ScrollArea->horizontalScrollBar();
                QScrollBar* v = view->ScrollArea->verticalScrollBar();
                ASSERT_TRUE(PumpUntil([v] { return v->maximum() > 400; }));
                h->setValue(h->maximum() / 2);
                v->setValue(v->maximum() / 2);
                QCoreApplication::processEvents();
                at = Middle(view->ScrollArea->viewport());
                shown = [h, v] {
                    return QStringLiteral("scrolled to %1,%2").arg(h->value()).arg(v->value()).toStdString();
                };
                break;
            }
            case Gesture::Stroke:
                m.ManualIptButton->setChecked(true);
                at = Global(view->ImageLabel,
                            QPoint(RoundHalfAway(900 * view->RateW), RoundHalfAway(1300 * view->RateH)));
                shown = [label = view->ImageLabel] {
                    const QRectF box = label->PainterPath ? label->PainterPath->boundingRect() : QRectF();
                    return QStringLiteral("stroke of %1x%2").arg(box.width()).arg(box.height()).toStdString();
                };
                break;
            }
            ASSERT_TRUE(PumpUntil([&] { return QApplication::widgetAt(at) != nullptr; }));
            const std::string before = shown();
            if (way == Way::SlowSave) {
                BlockEditSaveSeam = [](const std::string&) {
                    std::this_thread::sleep_for(400ms);
                    return Error();
                };
            } else if (way == Way::ModalSave) {
                BlockEditSaveSeam = [](const std::string&) {
                    PumpUntil([until = std::chrono::steady_clock::now() + 400ms] {
                        return std::chrono::steady_clock::now() > until;
                    });
                    return Error();
                };
            }
            if (way == Way::ReleaseNeverCame) {
                QWindow* window = m.Window->windowHandle();
                const QPoint from = window->mapFromGlobal(at);
                m_user.MoveTo(at);
                QTest::mousePress(window, Qt::LeftButton, {}, from);
                for (int i = 1; i <= 16; ++i) {
                    QTest::mouseMove(window, from + by * i / 16);
                }
            } else {
                m_user.Click(at, 0ms);
                m_user.Travel(at, by);
            }
            ASSERT_EQ(m_user.ButtonMask(), 0u);
            EXPECT_EQ(shown(), before) << "followed the pointer with no button held";
            test::Shot(("kept_edits_no_button_" + name).c_str());
            if (way == Way::ReleaseNeverCame) {
                // The program's state lets go of the button where the pointer stands.
                QTest::mouseRelease(m.Window->windowHandle(), Qt::LeftButton, {},
                                    m.Window->windowHandle()->mapFromGlobal(at + by));
                EXPECT_EQ(shown(), before) << "the late release moved it";
            }
            BlockEditSaveSeam = nullptr;
            EXPECT_TRUE(PumpUntil([&] { return StoredText(kLetsGo) == typed; }));
            Settle();
            EXPECT_EQ(shown(), before) << "followed the pointer once the save was done";
            EXPECT_EQ(Stored().TextBlock, m_stored.TextBlock) << "no block moved";

            m_user.Drag(at, by, [&] { EXPECT_NE(shown(), before) << "a held drag did nothing"; });
            End();
            m.ManualIptButton->setChecked(false);
        }
    }
}

// The program ends with the panel holding a typed translation: by the quit of a menu or a button
// (the event loop left), and by SIGTERM through the quit signals; then main's shut-down runs.
// Run in a program of its own: the shut-down marks the process as quitting.
TEST_F(KeptEdits, QuitSavesTheTypedTranslation)
{
    QuitSignals quitSignals;
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "quit");
        Begin();
        const std::string typed = signal ? "ended by a signal" : "ended from a menu";
        SelectAndType(kLetsGo, typed);
        ASSERT_NE(StoredText(kLetsGo), typed);
        if (signal) {
            ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        } else {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
        QApplication::exec();
        EXPECT_EQ(QuitSignals::Requested(), signal);
        QuitTodo();
        EXPECT_EQ(StoredText(kLetsGo), typed);
        End();
    }
}

} // namespace
} // namespace tolvi::manga
