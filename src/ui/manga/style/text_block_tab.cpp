/*
 * Holds the style and texts of the selected comic text block and hands its edits over for saving.
 * Fill() loads a block, control handlers copy changes into the edited fields, and Edited() starts
 * a timer that calls SaveBlockEdits(). TakeBlockEdit() gives out only what differs from the values
 * last taken as stored, and BlockEditSaved() brings back the outcome. Re-translation and
 * re-rendering run in background tasks on copied values and return to the widgets through
 * RunOnGui. InitTextBlockPanel() must come first, as it builds the controls and sets the hooks.
 */
#include "ui/manga/style/text_block_tab.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "ui/manga/batch/batch_env.h"
#include "ui/manga/batch/page_steps.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_rows.h"
#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace tolvi::manga {

using namespace style_detail;

namespace {

// Guards g_toast, which background tasks read through Toast() while SetPanelToast() may be
// replacing it.
std::mutex g_toastMutex;
PanelToastFn g_toast;

// Copies the function under the lock and calls it after the lock is released, so a slow toast
// blocks nobody and a toast function may itself call SetPanelToast(). With no function set, the
// message goes to ShowToast().
void Toast(const QString& text, const char* kind, bool sticky)
{
    PanelToastFn fn;
    {
        std::lock_guard lock(g_toastMutex);
        fn = g_toast;
    }
    if (fn) {
        fn(text, QString::fromLatin1(kind), sticky);
    } else {
        ShowToast(text, QString::fromLatin1(kind), sticky);
    }
}

QPushButton* SmallButton(QWidget* parent, const QString& text, double x, double y)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, 50, 20));
    button->setStyleSheet(
        QStringLiteral("QPushButton {background: #F2F3F5; color: #434343; border: none; font-size: 9pt}"
                       "QPushButton:hover {background: #E5F5FF}"
                       "QPushButton:disabled {color: #BFBFBF}"));
    button->setCursor(HideCursor());
    return button;
}

PlainTextBrowser* Editor(QWidget* parent, double y)
{
    auto* editor = new PlainTextBrowser(parent);
    editor->setGeometry(CustomSetGeometry(8, y, 225, 150));
    editor->setStyleSheet(QStringLiteral("font-size: 12pt"));
    return editor;
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

// A press anywhere in the workbench but on the panel leaves the panel: what it holds for its
// block is saved before the press goes on, and a failed save keeps the press from going on, so the
// edit stays in the panel.
class PanelLeaveWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The second press of a quick pair arrives as a double click instead of a press, so both
        // types count as leaving.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) {
            return false;
        }
        // Widgets only: the press reaches the window system's window first, then the widget.
        const auto* widget = qobject_cast<QWidget*>(watched);
        const MangaWindow* window = GlobalManga().Window.data();
        // Other windows are let through. A combo box's open list is a window of its own, so
        // picking an entry there does not count as leaving the panel.
        if (widget == nullptr || window == nullptr || widget->window() != window) {
            return false;
        }
        const QScrollArea* panel = GlobalTextBlockTab().TabScrollArea.data();
        if (panel != nullptr && (widget == panel || panel->isAncestorOf(widget))) {
            return false;
        }
        // Returning true from an event filter swallows the event. The result of the save converts
        // to true when it failed, which is what holds the press back.
        return static_cast<bool>(SaveBlockEdits());
    }
};

} // namespace

// Time from the first change to the timed save. It is read at each start of the timer, so a new
// value counts from the next start, not for a wait already running.
std::chrono::milliseconds EditSaveDelay{1000};

// An empty function brings back the normal ShowToast().
void SetPanelToast(PanelToastFn fn)
{
    std::lock_guard lock(g_toastMutex);
    g_toast = std::move(fn);
}

// A QTextBrowser starts read-only, without undo, and follows links when clicked. All three are
// turned round here, so that it works as an editor and a click on a link cannot replace the text
// being edited.
PlainTextBrowser::PlainTextBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setReadOnly(false);
    setAcceptRichText(false);
    setOpenLinks(false);
    setUndoRedoEnabled(true);
}

bool PlainTextBrowser::canInsertFromMimeData(const QMimeData* source) const
{
    return source != nullptr && source->hasText();
}

// Inserts the plain text at the cursor, replacing any selected text, and does not call the base
// class, so no formatting comes in with a paste or a drop.
void PlainTextBrowser::insertFromMimeData(const QMimeData* source)
{
    if (source != nullptr && source->hasText()) {
        textCursor().insertText(source->text());
    }
}

TextBlockTab& GlobalTextBlockTab()
{
    static TextBlockTab tab;
    return tab;
}

// Builds the controls and connects them. Each style handler writes its edited field first and
// calls Edited() after. The font box is the exception: its handler is connected in
// RefreshFontBox(), because it has to be taken off whenever the box is refilled.
void TextBlockTab::UI()
{
    RowOptions options;
    options.fontBoxWidth = 225;
    options.textBlock = true;
    double y = BuildStyleRows(*this, options);
    QWidget* w = Window;

    QObject::connect(FontBoldButton, &QPushButton::clicked, w, [this] { ClickFontBoldButton(); });
    QObject::connect(FontSizeBox, qOverload<int>(&QSpinBox::valueChanged), w, [this](int v) {
        FontSize = v;
        Edited();
    });
    QObject::connect(FontColorButton, &QPushButton::clicked, w, [this] {
        ChangeColor(QStringLiteral("TextBlockFontColor"), FontColorButton->text().remove(QLatin1Char(' ')));
    });
    QObject::connect(ShadowSizeBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [this](double v) {
        ShadowSize = v;
        Edited();
    });
    QObject::connect(ShadowColorButton, &QPushButton::clicked, w, [this] {
        ChangeColor(QStringLiteral("TextBlockShadowColor"),
                    ShadowColorButton->text().remove(QLatin1Char(' ')));
    });
    QObject::connect(AlignmentBox, &QComboBox::currentTextChanged, w, [this](const QString& text) {
        Alignment = text;
        Edited();
    });
    QObject::connect(LineHeightBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [this](double v) {
        LineHeight = v;
        Edited();
    });
    QObject::connect(LetterSpacingBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [this](double v) {
        LetterSpacing = v;
        Edited();
    });
    QObject::connect(HorGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodHor(id); });
    QObject::connect(VerGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodVer(id); });

    // 9 - 12. The two texts and the re-render.
    Divider(w, y);
    y += 10;
    Title(w, QStringLiteral("文本内容编辑"), 8, y);
    y += 30;
    Caption(w, QStringLiteral("原文"), 8, y);
    SrcTTSButton = SmallButton(w, QStringLiteral("朗读"), 128, y);
    TransButton = SmallButton(w, QStringLiteral("重译"), 183, y);
    SrcTextBrowser = Editor(w, y + 25);
    y += 185;
    Caption(w, QStringLiteral("译文"), 8, y);
    TgtTTSButton = SmallButton(w, QStringLiteral("朗读"), 183, y);
    TgtTextBrowser = Editor(w, y + 25);
    y += 185;
    RdrButton = new QPushButton(QStringLiteral("重新贴字"), w);
    RdrButton->setGeometry(CustomSetGeometry(70, y, 100, 30));
    RdrButton->setStyleSheet(QStringLiteral("QPushButton {background: #2F54EB; color: white}"
                                            "QPushButton:disabled {background: #ADC6FF}"));
    RdrButton->setCursor(HideCursor());
    y += 45;
    QObject::connect(SrcTTSButton, &QPushButton::clicked, w, [this] { TTS(QStringLiteral("原文")); });
    QObject::connect(TgtTTSButton, &QPushButton::clicked, w, [this] { TTS(QStringLiteral("译文")); });
    QObject::connect(TransButton, &QPushButton::clicked, w, [this] { ClickTransButton(); });
    QObject::connect(RdrButton, &QPushButton::clicked, w, [this] { Rdr(); });
    // The source text is kept for reading aloud and re-translation only. A BlockEdit has no place
    // for it, so a change here does not start the save timer.
    QObject::connect(SrcTextBrowser, &QTextEdit::textChanged, w,
                     [this] { SrcText = SrcTextBrowser->toPlainText(); });
    QObject::connect(TgtTextBrowser, &QTextEdit::textChanged, w, [this] {
        TgtText = TgtTextBrowser->toPlainText();
        Edited();
    });
    // Created after the handlers above are connected, which is why Edited() checks the pointer for
    // null. Single shot: one start gives one save.
    m_saveTimer = new QTimer(w);
    m_saveTimer->setSingleShot(true);
    QObject::connect(m_saveTimer, &QTimer::timeout, w, [] { (void)SaveBlockEdits(); });

    // 13 - 15. New template from the edited values; the template list with its apply button.
    QPushButton* add = nullptr;
    QPushButton* render = BuildTemplateRows(*this, y, QStringLiteral("render"),
                                            QStringLiteral("<b>应用选中的样式模版</b>"), &add);
    QObject::connect(add, &QPushButton::clicked, w, [this] { ClickAddTemplateButton(); });
    QObject::connect(render, &QPushButton::clicked, w, [this] { ClickRenderButton(); });
}

// Replaces everything the panel holds, so edits of the previous block must have been taken before
// this call or they are lost. Raising Selection first makes a re-translation still running for the
// old block recognisable as late.
void TextBlockTab::Fill(const TextBlockData& d)
{
    ++Selection;
    ImagePath = d.ImagePath;
    ClickIndex = d.Index;
    Rect = d.Rect;
    // Each control first (its handler runs), then the edited value directly: a control may
    // already show the value, or be unable to show it (a font missing from the map, a size
    // below the box's range), and the block keeps its own value either way.
    FontBox->setCurrentText(d.FontType);
    FontType = d.FontType;
    FontBold = d.FontBold;
    ShowBold(FontBold);
    FontSizeBox->setValue(d.FontSize);
    FontSize = d.FontSize;
    FontColor = d.FontColor.toUpper();
    ShowColor(FontColorButton, FontColor);
    ShadowSizeBox->setValue(d.ShadowSize);
    ShadowSize = d.ShadowSize;
    ShadowColor = d.BgColor.toUpper();
    ShowColor(ShadowColorButton, ShadowColor);
    AlignmentBox->setCurrentText(d.Alignment);
    Alignment = d.Alignment;
    LineHeightBox->setValue(d.LineHeight);
    LineHeight = d.LineHeight;
    LetterSpacingBox->setValue(d.TextSpacing);
    LetterSpacing = d.TextSpacing;
    // Any text other than "start" or "end" becomes "middle" here, in the field as well as on the
    // buttons. This happens before the style is recorded below, so it does not count as an edit.
    ChangeLayoutMethodHor(LayoutId(Std(d.LayoutMethodHor)));
    ChangeLayoutMethodVer(LayoutId(Std(d.LayoutMethodVer)));
    SrcTextBrowser->setPlainText(d.Original);
    SrcText = d.Original;
    TgtTextBrowser->setPlainText(d.Trans);
    TgtText = d.Trans;
    // The comparison values are recorded last, when every field has its final value; from here on
    // TakeBlockEdit() finds nothing until the user changes something.
    m_storedTgtText = d.Trans;
    m_storedStyle = RenderInput().Style;
    // Setting the controls ran their handlers, and those started the timer through Edited().
    // Loading a block is no edit, so the timer is stopped again.
    m_saveTimer->stop();
}

// The handler is disconnected first because clear() and the first added item both change the
// current text, and ChangeFont() would then overwrite the block's FontType. It is connected again
// only after the old choice is restored. A font that is not in the map leaves the box on another
// entry while FontType keeps the block's own name. On the first call there is no connection yet,
// and disconnecting does nothing.
void TextBlockTab::RefreshFontBox()
{
    QObject::disconnect(m_fontHandler);
    FontBox->clear();
    for (const std::string& name : SortedFontNames(FontPathMapSnapshot())) {
        FontBox->addItem(QString::fromStdString(name));
    }
    FontBox->setCurrentText(FontType);
    m_fontHandler = QObject::connect(FontBox, &QComboBox::currentTextChanged, Window,
                                     [this](const QString& name) { ChangeFont(name); });
}

void TextBlockTab::RefreshTemplateList()
{
    FillTemplateList(TemplateListWidget, StyleTemplates());
}

// A name without a font file is ignored before anything is written, so FontType keeps the last
// usable font.
void TextBlockTab::ChangeFont(const QString& name)
{
    const std::string font = Std(name);
    if (FontFileForName(font).empty()) {
        return;
    }
    FontType = name;
    CheckIsFixFont(font);
    Edited();
}

void TextBlockTab::ClickFontBoldButton()
{
    FontBold = !FontBold;
    ShowBold(FontBold);
    Edited();
}

// Unlike the template tab, this stores the layout text in a field at once: id 0 gives "start", id
// 2 gives "end". The check also keeps the id inside the three entries of kLayouts.
void TextBlockTab::ChangeLayoutMethodHor(int id)
{
    if (id < 0 || id > 2) {
        return;
    }
    LayoutMethodHor = QString::fromLatin1(kLayouts[static_cast<size_t>(id)]);
    ShowLayoutHor(id);
    Edited();
}

void TextBlockTab::ChangeLayoutMethodVer(int id)
{
    if (id < 0 || id > 2) {
        return;
    }
    LayoutMethodVer = QString::fromLatin1(kLayouts[static_cast<size_t>(id)]);
    ShowLayoutVer(id);
    Edited();
}

// The target names must match those that UI() passes to ChangeColor(). An unknown target changes
// no colour; the timer may still start, but TakeBlockEdit() then finds no difference.
void TextBlockTab::ColorChosen(const QString& target, const QString& colour)
{
    if (target == QLatin1String("TextBlockFontColor")) {
        FontColor = colour;
        ShowColor(FontColorButton, colour);
    } else if (target == QLatin1String("TextBlockShadowColor")) {
        ShadowColor = colour;
        ShowColor(ShadowColorButton, colour);
    }
    Edited();
}

void TextBlockTab::TTS(const QString& which)
{
    // The texts are read here, on the GUI thread; the task only talks to the read-aloud program.
    const bool source = which == QStringLiteral("原文");
    // Copied into the task, so editing on or choosing another block does not alter what is read.
    // Only the source text is given the configured MangaLanguage.
    const std::string text = Std(source ? SrcText : TgtText);
    const std::string language =
        source ? GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaLanguage; }) : std::string();
    RunBackground([text, language] { ReadAloud(text, language); }, "manga-block-tts");
}

// A block has one definite size and colour, so both "use" flags are set and the outline rule is
// the fixed colour one. The values come from the edited fields, which can hold a font or size that
// the controls are unable to show.
MangaStyleTemplate TextBlockTab::Template(const std::string& name) const
{
    MangaStyleTemplate t;
    t.Name = name;
    t.FontType = Std(FontType);
    t.FontBold = FontBold;
    t.FontSizeUse = true;
    t.FontSize = FontSize;
    t.FontColorUse = true;
    t.FontColor = Std(FontColor);
    t.ShadowSize = ShadowSize;
    t.BgColorUse = false;
    t.ShadowColorType = "固定颜色";
    t.ShadowColor = Std(ShadowColor);
    t.Alignment = Std(Alignment);
    t.TextLineHeight = LineHeight;
    t.TextSpacing = LetterSpacing;
    t.LayoutHor = Std(LayoutMethodHor);
    t.LayoutVer = Std(LayoutMethodVer);
    return t;
}

void TextBlockTab::ClickAddTemplateButton()
{
    if (ConfirmNewTemplate(*this, QStringLiteral("是否要以当前的文本块样式为基础新增样式模版？"))) {
        AddTemplate();
    }
}

void TextBlockTab::AddTemplate()
{
    AddNewTemplate(*this, Template(NewTemplateName(*this)));
}

void TextBlockTab::ClickRenderButton()
{
    if (ConfirmTemplateAction(TemplateListWidget, RenderTemplateMessage,
                              {"应用失败", "请先选中要应用的样式模版", QStringLiteral("应用样式模版"),
                               QStringLiteral("是否要以【%1】的样式模版应用于文本块样式？"),
                               QStringLiteral("应用")})) {
        RenderTemplate();
    }
}

void TextBlockTab::RenderTemplate()
{
    const std::optional<MangaStyleTemplate> selected = SelectedTemplate(TemplateListWidget);
    if (!selected) {
        return;
    }
    const MangaStyleTemplate& t = *selected;
    // A value a control cannot show leaves the control and its edited value as they are; a box
    // that showed the value already raised no change, so each edited value is taken from its box.
    if (const int i = FontBox->findText(QString::fromStdString(t.FontType)); i >= 0) {
        // The font is tested once, whether or not the box's choice changes.
        {
            const QSignalBlocker quiet(FontBox);
            FontBox->setCurrentIndex(i);
        }
        // The blocked signal would have called ChangeFont(), so it is called by hand, also when
        // the box already stood on this font.
        ChangeFont(FontBox->itemText(i));
    }
    FontBold = t.FontBold;
    ShowBold(FontBold);
    // A template with automatic size leaves the block's size alone. Otherwise the size is clamped
    // before the cast: 600 becomes 512.
    if (t.FontSizeUse) {
        FontSizeBox->setValue(static_cast<int>(std::clamp<int64_t>(t.FontSize, 16, 512)));
        FontSize = FontSizeBox->value();
    }
    if (t.FontColorUse && ParseHexColor(t.FontColor)) {
        FontColor = QString::fromStdString(t.FontColor).toUpper();
        ShowColor(FontColorButton, FontColor);
    }
    // Read back from the box, which rounds and limits what it is given, so the field holds exactly
    // what is shown.
    ShadowSizeBox->setValue(t.ShadowSize);
    ShadowSize = ShadowSizeBox->value();
    if (t.BgColorUse && ParseHexColor(t.ShadowColor)) {
        ShadowColor = QString::fromStdString(t.ShadowColor).toUpper();
        ShowColor(ShadowColorButton, ShadowColor);
    }
    // Automatic is no direction a template can impose, so the block keeps the one it has.
    if (t.Alignment != "自动") {
        if (const int i = AlignmentBox->findText(QString::fromStdString(t.Alignment)); i >= 0) {
            AlignmentBox->setCurrentIndex(i);
            Alignment = AlignmentBox->currentText();
        }
    }
    LineHeightBox->setValue(t.TextLineHeight);
    LineHeight = LineHeightBox->value();
    LetterSpacingBox->setValue(t.TextSpacing);
    LetterSpacing = LetterSpacingBox->value();
    ChangeLayoutMethodHor(LayoutId(t.LayoutHor));
    ChangeLayoutMethodVer(LayoutId(t.LayoutVer));
    // Bold and the colours are written without any control signal, so the change is announced
    // here. If an earlier step already started the timer, this call does nothing.
    Edited();
}

void TextBlockTab::ClickTransButton()
{
    // One re-translation at a time; its result also carries the selection it was made for.
    if (m_transRunning.load() || !MangaTransKeysReady()) {
        return;
    }
    if (m_transRunning.exchange(true)) {
        return;
    }
    TransButton->setEnabled(false);
    // Everything the task needs is copied on the GUI thread; the task itself never reads the
    // edited fields.
    const std::string source = Std(SrcText);
    const uint64_t selection = Selection;
    const MangaSettings settings = TakeMangaSettings();
    RunBackground(
        [this, source, selection, settings] {
            const QString engine = QString::fromStdString(settings.User.MangaTrans);
            // One attempt plus the retries: a count of 2 gives 3 attempts, and 0 or a negative
            // count still gives 1.
            const int64_t tries = 1 + std::max<int64_t>(0, settings.User.MangaTransRetryCount);
            Error last;
            bool done = false;
            for (int64_t i = 0; i < tries; ++i) {
                Toast(QStringLiteral("使用[%1]翻译重译中...").arg(engine), kToastNormal, true);
                Result<std::string> r = TranslateMangaText(source, settings, false);
                HideToast();
                if (r.Ok()) {
                    // A result that arrives after another selection is dropped without a word.
                    RunOnGui(Window, [this, selection, engine, text = QString::fromStdString(r.value)] {
                        if (Selection == selection && TgtTextBrowser) {
                            // Setting the text runs the textChanged handler, so the new
                            // translation lands in TgtText and is saved by the timer like typed
                            // text.
                            TgtTextBrowser->setPlainText(text);
                            Toast(QStringLiteral("使用[%1]翻译重译完成").arg(engine), kToastRight, false);
                        }
                    });
                    done = true;
                    break;
                }
                last = r.error;
                // No retry is announced after the last attempt. With 3 attempts the message
                // appears after the first and the second failure; after the third the final error
                // below takes over.
                if (i + 1 < tries) {
                    Toast(QString::asprintf("翻译失败, 第%d次重试...", static_cast<int>(i + 1)), kToastError,
                          true);
                }
            }
            if (!done) {
                Toast(QStringLiteral("使用[%1]翻译重译失败: %2")
                          .arg(engine, QString::fromStdString(last.Text())),
                      kToastError, false);
            }
            // Cleared before the button is enabled, so a click on the enabled button is not turned
            // away by the old flag.
            m_transRunning = false;
            RunOnGui(Window, [this] {
                if (TransButton) {
                    TransButton->setEnabled(true);
                }
            });
        },
        "manga-block-trans");
}

// A copy of all edited values for the re-render, and also the one way the style is gathered for
// comparison: Fill() and TakeBlockEdit() both use it. A new style field must be added here, or
// changes to it are never noticed or saved.
BlockRenderInput TextBlockTab::RenderInput() const
{
    BlockRenderInput in;
    in.Page = Std(ImagePath);
    in.Index = ClickIndex;
    in.Rect = Rect;
    in.Style.FontType = Std(FontType);
    in.Style.FontBold = FontBold;
    in.Style.FontSize = FontSize;
    in.Style.FontColor = Std(FontColor);
    in.Style.ShadowSize = ShadowSize;
    in.Style.ShadowColor = Std(ShadowColor);
    in.Style.Alignment = Std(Alignment);
    in.Style.LineHeight = LineHeight;
    in.Style.LetterSpacing = LetterSpacing;
    in.Style.LayoutMethodHor = Std(LayoutMethodHor);
    in.Style.LayoutMethodVer = Std(LayoutMethodVer);
    in.TgtText = Std(TgtText);
    return in;
}

// Text and style are compared separately, and only the changed part is filled in. What is handed
// over counts as stored at once, so a second call without a new edit returns nothing; if the save
// fails, MarkUnsaved() undoes that. An emptied translation is not handed over, so clearing the
// editor alone does not change the stored text. Selection 0 means no block was ever loaded.
std::optional<BlockEdit> TextBlockTab::TakeBlockEdit()
{
    if (Selection == 0) {
        return std::nullopt;
    }
    BlockEdit edit{Std(ImagePath), ClickIndex, Rect, std::nullopt, std::nullopt};
    if (TgtText != m_storedTgtText && !TgtText.isEmpty()) {
        edit.Text = Std(TgtText);
        m_storedTgtText = TgtText;
    }
    if (const BlockStyle style = RenderInput().Style; !(style == m_storedStyle)) {
        edit.Style = style;
        m_storedStyle = style;
    }
    if (!edit.Text && !edit.Style) {
        return std::nullopt;
    }
    m_saveTimer->stop();
    return edit;
}

// Page, index and rectangle must all match, so an answer that arrives after the user chose another
// block is not applied to the new one.
bool TextBlockTab::HoldsBlockOf(const BlockEdit& edit) const
{
    return Selection != 0 && Std(ImagePath) == edit.Page && ClickIndex == edit.Index && Rect == edit.Rect;
}

// Starts no timer: the values wait for the next change or the next call of TakeBlockEdit().
void TextBlockTab::MarkUnsaved()
{
    // Nothing known is stored: the next take hands over everything the panel holds.
    m_storedTgtText.clear();
    m_storedStyle = BlockStyle();
}

void TextBlockTab::BlockEditSaved(const BlockEdit& edit, const Result<QRect>& saved)
{
    if (!HoldsBlockOf(edit)) {
        return;
    }
    if (saved.error) {
        MarkUnsaved();
        return;
    }
    // The save may return a different rectangle. It has to be taken over because the rectangle is
    // part of how HoldsBlockOf() and later edits identify the block.
    Rect = saved.value;
}

// With a delay of 1000 ms, changes at 0, 400 and 900 ms are saved together at 1000 ms, and a
// change at 1200 ms starts a new wait. Before the first Fill() there is no block to save, so
// nothing starts.
void TextBlockTab::Edited()
{
    // Not restarted by each change: typing on without a pause is saved all the same.
    if (Selection != 0 && m_saveTimer != nullptr && !m_saveTimer->isActive()) {
        m_saveTimer->start(EditSaveDelay);
    }
}

void TextBlockTab::Rdr()
{
    // Disabled here, before the task starts, so a quick second click starts nothing.
    if (m_rdrRunning.exchange(true)) {
        return;
    }
    RdrButton->setEnabled(false);
    const BlockRenderInput in = RenderInput();
    // The re-render writes the edited values itself; when it fails they are the panel's again.
    const std::optional<BlockEdit> taken = TakeBlockEdit();
    RunBackground(
        [this, in, taken] {
            Toast(QStringLiteral("重新贴字处理中..."), kToastNormal, true);
            const auto log = GetBatchSinks().Log;
            const Error err = RenderOneBlock(in, [&log](const std::string& text) {
                if (log) {
                    log(text, "red");
                }
            });
            // Reset on success and failure alike, and before the button is enabled, so the next
            // click is accepted.
            m_rdrRunning = false;
            RunOnGui(Window, [this] {
                if (RdrButton) {
                    RdrButton->setEnabled(true);
                }
            });
            if (!err) {
                HideToast();
                // The signal pointer can be null, in which case the block is rendered but no view
                // is told.
                if (GuiSignal* signal = GlobalManga().TgtViewSignal.data()) {
                    signal->Raise(NewViewSignalText() + QStringLiteral("重新贴字"));
                }
                return;
            }
            // Runs on the GUI thread, where the fields live, and checks the block again because
            // another one may have been selected during the render.
            if (taken) {
                RunOnGui(Window, [this, edit = *taken] {
                    if (HoldsBlockOf(edit)) {
                        MarkUnsaved();
                    }
                });
            }
            const std::string text = err.Wrap("重新贴字失败: %v").Text();
            LogError(text, {{"page", in.Page}});
            Toast(QString::fromStdString(text), kToastError, false);
        },
        "manga-block-rdr");
}

// Does its work once; later calls see Window and return. UI() comes first because the hooks and
// both refresh calls need the controls.
void InitTextBlockPanel()
{
    TextBlockTab& t = GlobalTextBlockTab();
    if (t.Window) {
        return;
    }
    t.UI();
    SetStylePanel(0, t.TabScrollArea);
    manga_handoff::FillTextBlockPanel.Set(
        [](const TextBlockData& block) { GlobalTextBlockTab().Fill(block); });
    manga_handoff::TakeBlockEdit.Set([] { return GlobalTextBlockTab().TakeBlockEdit(); });
    manga_handoff::BlockEditSaved.Set([](const BlockEdit& edit, const Result<QRect>& saved) {
        GlobalTextBlockTab().BlockEditSaved(edit, saved);
    });
    manga_handoff::SaveBlockEdits.Set([](bool wait) { return SaveBlockEdits(wait); });
    // Installed on the application, so it sees presses for every widget. It is a child of the
    // panel window and goes away with it, and Qt then drops the filter by itself.
    qApp->installEventFilter(new PanelLeaveWatch(t.Window));
    RefreshTextBlockFontBox.Set([] { GlobalTextBlockTab().RefreshFontBox(); });
    RefreshTextBlockTemplateList.Set([] { GlobalTextBlockTab().RefreshTemplateList(); });
    TextBlockColorChosen.Set([](const QString& target, const QString& colour) {
        GlobalTextBlockTab().ColorChosen(target, colour);
    });
    // This first refill also connects the font box to ChangeFont(); without it the choice of a
    // font would have no effect.
    t.RefreshFontBox();
    t.RefreshTemplateList();
}

} // namespace tolvi::manga
