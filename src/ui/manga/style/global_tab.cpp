/*
 * Connects the global style panel to the stored user style and holds what the panels share: colour
 * choice, template list refills and set-up. A user's change runs from a control's signal to a
 * handler that writes the matching field of GlobalUserConfig. SetConfig and RenderTemplate go the
 * other way, from the stored style or a template to the controls, whose handlers may then write in
 * turn. InitStylePanels must build both panels before it connects the workbench's signals, because
 * the connected code uses the panel widgets without testing them for null.
 */
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/manga.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/style_rows.h"
#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/switch_button/switch_button.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>

#include <mutex>

namespace tolvi::manga {

using namespace style_detail;

Handoff<void()> RefreshTextBlockFontBox("RefreshTextBlockFontBox");
Handoff<void()> RefreshTextBlockTemplateList("RefreshTextBlockTemplateList");
Handoff<void(const QString& target, const QString& colour)> TextBlockColorChosen("TextBlockColorChosen");

namespace {

std::mutex g_chooserMutex;
StyleColorChooser g_chooser;

// Copies the chooser under the lock and runs it after the release: the dialog blocks until it is
// closed, and SetStyleColorChooser would otherwise wait for that long.
QColor RunChooser(const QColor& initial, QWidget* parent)
{
    StyleColorChooser chooser;
    {
        std::lock_guard lock(g_chooserMutex);
        chooser = g_chooser;
    }
    if (chooser) {
        return chooser(initial, parent);
    }
    return QColorDialog::getColor(initial, parent, QStringLiteral("自定义颜色"),
                                  QColorDialog::ShowAlphaChannel);
}

QString Upper(const std::string& colour)
{
    return QString::fromStdString(colour).toUpper();
}

} // namespace

GlobalTab& GlobalGlobalTab()
{
    // Created on the first call and kept until the process ends. Its widget pointers are null
    // until UI() has run.
    static GlobalTab tab;
    return tab;
}

void SetStyleColorChooser(StyleColorChooser chooser)
{
    std::lock_guard lock(g_chooserMutex);
    g_chooser = std::move(chooser);
}

// `target` decides both where the colour is kept and which button shows it. Global and brush
// colours go to the stored settings at once, template colours only into the panel's fields, and
// text-block colours to that panel's hook. A target that matches none of the names stores nothing,
// yet the result is still true because a colour was chosen.
bool ChangeColor(const QString& target, const QString& current)
{
    const QColor chosen = RunChooser(QColor(current), GlobalManga().Window.data());
    // A cancelled dialog returns an invalid colour; leaving here keeps the stored value and the
    // button as they were.
    if (!chosen.isValid()) {
        return false;
    }
    // HexRgb leaves the alpha out: orange (255, 170, 0) at half opacity becomes "#FFAA00".
    const QString colour = chosen.name(QColor::HexRgb).toUpper();
    const std::string stored = colour.toStdString();
    GlobalTab& g = GlobalGlobalTab();
    TemplateTab& t = GlobalTemplateTab();
    if (target == QLatin1String("BrushDrawColor")) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaBrushDrawColor = stored; });
        // The colour is already stored at this point, so a missing button costs only the display.
        if (QPushButton* button = GlobalManga().BrushDrawColorButton) {
            button->setText(QString());
            button->setIcon(GetCustomColorSquareIcon(colour));
        }
    } else if (target == QLatin1String("GlobalFontColor")) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaFontColor = stored; });
        StyleRows::ShowColor(g.FontColorButton, colour);
    } else if (target == QLatin1String("GlobalShadowColor")) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaBgColor = stored; });
        StyleRows::ShowColor(g.ShadowColorButton, colour);
    } else if (target == QLatin1String("TemplateFontColor")) {
        t.FontColor = colour;
        StyleRows::ShowColor(t.FontColorButton, colour);
    } else if (target == QLatin1String("TemplateShadowColor")) {
        t.ShadowColor = colour;
        StyleRows::ShowColor(t.ShadowColorButton, colour);
    } else if (target == QLatin1String("TextBlockFontColor") ||
               target == QLatin1String("TextBlockShadowColor")) {
        TextBlockColorChosen(target, colour);
    }
    return true;
}

void RefreshTemplateList()
{
    // One copy of the templates fills both lists, so they cannot differ. The text-block hook gets
    // no list and only the request to refill.
    const std::vector<MangaStyleTemplate> templates = StyleTemplates();
    FillTemplateList(GlobalGlobalTab().TemplateListWidget, templates);
    FillTemplateList(GlobalTemplateTab().TemplateListWidget, templates);
    RefreshTextBlockTemplateList();
}

void GlobalTab::UI()
{
    RowOptions options;
    // `y` carries the vertical position from the shared style rows on to the template rows built
    // further down.
    double y = BuildStyleRows(*this, options);
    QWidget* w = Window;

    auto* addFont =
        IconButton(w, QStringLiteral("add"), QStringLiteral("<b>添加新字体文件</b>"), 210, 60, 25);
    addFont->setStyleSheet(QStringLiteral("QPushButton {background: #2F54EB}"));
    QObject::connect(addFont, &QPushButton::clicked, w, [this] { AddFont(); });

    // The switch's callback is passed through RunOnGui, so the label is changed on the GUI thread
    // whichever thread calls it.
    FontSizeSwitch->ConnectClickedFunc = [this](bool on) {
        RunOnGui(Window, [this, on] { ChangeFontSizeSwitch(on); });
    };
    FontColorSwitch->ConnectClickedFunc = [this](bool on) {
        RunOnGui(Window, [this, on] { ChangeFontColorSwitch(on); });
    };
    QObject::connect(FontBoldButton, &QPushButton::clicked, w, [this] { ClickFontBoldButton(); });
    // valueChanged also fires when code sets a different value, so SetConfig and RenderTemplate
    // store through this handler too. Setting the value already shown fires nothing. The same
    // holds for the other number boxes.
    QObject::connect(FontSizeBox, qOverload<int>(&QSpinBox::valueChanged), w, [](int value) {
        GlobalUserConfig.Update([value](UserConfig& c) { c.MangaFontSize = value; });
    });
    // The button only displays the colour, so the picker's starting colour is read from the
    // settings at the moment of the click.
    QObject::connect(FontColorButton, &QPushButton::clicked, w, [] {
        ChangeColor(QStringLiteral("GlobalFontColor"),
                    Upper(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontColor; })));
    });
    QObject::connect(ShadowSizeBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [](double value) {
        GlobalUserConfig.Update([value](UserConfig& c) { c.MangaShadowSize = value; });
    });
    QObject::connect(ShadowColorTypeBox, &QComboBox::currentTextChanged, w, [](const QString& text) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaShadowColorType = text.toStdString(); });
    });
    QObject::connect(ShadowColorButton, &QPushButton::clicked, w, [] {
        ChangeColor(QStringLiteral("GlobalShadowColor"),
                    Upper(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaBgColor; })));
    });
    QObject::connect(AlignmentBox, &QComboBox::currentTextChanged, w, [](const QString& text) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaAlignment = text.toStdString(); });
    });
    QObject::connect(LineHeightBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [](double value) {
        GlobalUserConfig.Update([value](UserConfig& c) { c.MangaTextLineHeight = value; });
    });
    QObject::connect(LetterSpacingBox, qOverload<double>(&QDoubleSpinBox::valueChanged), w, [](double value) {
        GlobalUserConfig.Update([value](UserConfig& c) { c.MangaTextSpacing = value; });
    });
    // idPressed comes from pressing a button, not from checking it in code, so showing a stored
    // layout does not call back into the handler. That is why SetConfig and RenderTemplate call
    // the two layout methods themselves.
    QObject::connect(HorGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodHor(id); });
    QObject::connect(VerGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodVer(id); });

    // 12 - 15. New template from the global style; the template list with its apply button.
    QPushButton* addTemplate = nullptr;
    // The apply button is the return value, while the add button comes back through the last
    // argument; both must exist before the connections below.
    QPushButton* render = BuildTemplateRows(*this, y, QStringLiteral("render"),
                                            QStringLiteral("<b>应用选中的样式模版</b>"), &addTemplate);
    QObject::connect(addTemplate, &QPushButton::clicked, w, [this] { ClickAddTemplateButton(); });
    QObject::connect(render, &QPushButton::clicked, w, [this] { ClickRenderButton(); });
}

void GlobalTab::SetConfig()
{
    // A copy is needed because setting a control can run its handler and write the settings; the
    // values still to be shown must not shift meanwhile.
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    SetSwitch(FontSizeSwitch, cfg.MangaFontSizeUse);
    SetSwitch(FontColorSwitch, cfg.MangaFontColorUse);
    // True means that the fixed size counts, false that the size is chosen automatically; the
    // colour label below follows the same rule.
    AutoFontSizeLabel->setText(cfg.MangaFontSizeUse ? QStringLiteral("固定大小")
                                                    : QStringLiteral("自动大小"));
    AutoFontColorLabel->setText(cfg.MangaFontColorUse ? QStringLiteral("固定颜色")
                                                      : QStringLiteral("自动颜色"));
    ShowBold(cfg.MangaFontBold);
    // A box limits the value to its own range. If that changes what it shows, its handler stores
    // the limited value.
    FontSizeBox->setValue(static_cast<int>(cfg.MangaFontSize));
    ShowColor(FontColorButton, Upper(cfg.MangaFontColor));
    ShadowSizeBox->setValue(cfg.MangaShadowSize);
    ShadowColorTypeBox->setCurrentText(QString::fromStdString(cfg.MangaShadowColorType));
    ShowColor(ShadowColorButton, Upper(cfg.MangaBgColor));
    AlignmentBox->setCurrentText(QString::fromStdString(cfg.MangaAlignment));
    LineHeightBox->setValue(cfg.MangaTextLineHeight);
    LetterSpacingBox->setValue(cfg.MangaTextSpacing);
    ChangeLayoutMethodHor(LayoutId(cfg.MangaLayoutMethodHor));
    ChangeLayoutMethodVer(LayoutId(cfg.MangaLayoutMethodVer));
}

void GlobalTab::ChangeFontSizeSwitch(bool on)
{
    GlobalUserConfig.Update([on](UserConfig& c) { c.MangaFontSizeUse = on; });
    AutoFontSizeLabel->setText(on ? QStringLiteral("固定大小") : QStringLiteral("自动大小"));
}

void GlobalTab::ChangeFontColorSwitch(bool on)
{
    GlobalUserConfig.Update([on](UserConfig& c) { c.MangaFontColorUse = on; });
    AutoFontColorLabel->setText(on ? QStringLiteral("固定颜色") : QStringLiteral("自动颜色"));
}

void GlobalTab::ClickFontBoldButton()
{
    // The lambda returns the value it has just assigned, so the flip and the read are one update
    // and the button shows exactly what was stored.
    const bool on = GlobalUserConfig.Update([](UserConfig& c) { return c.MangaFontBold = !c.MangaFontBold; });
    ShowBold(on);
}

void GlobalTab::ChangeLayoutMethodHor(int id)
{
    // Protects the index into kLayouts: an id of -1 or 3 returns here, leaving both the stored
    // layout and the buttons unchanged.
    if (id < 0 || id > 2) {
        return;
    }
    GlobalUserConfig.Update(
        [id](UserConfig& c) { c.MangaLayoutMethodHor = kLayouts[static_cast<size_t>(id)]; });
    ShowLayoutHor(id);
}

// Works like the horizontal one and indexes the same kLayouts table, so an equal id stores the
// same text, only in the vertical field.
void GlobalTab::ChangeLayoutMethodVer(int id)
{
    if (id < 0 || id > 2) {
        return;
    }
    GlobalUserConfig.Update(
        [id](UserConfig& c) { c.MangaLayoutMethodVer = kLayouts[static_cast<size_t>(id)]; });
    ShowLayoutVer(id);
}

void GlobalTab::ClickRenderButton()
{
    if (ConfirmTemplateAction(TemplateListWidget, RenderTemplateMessage,
                              {"应用失败", "请先选中要应用的样式模版", QStringLiteral("应用样式模版"),
                               QStringLiteral("是否要以【%1】的样式模版应用于全局样式？"),
                               QStringLiteral("应用")})) {
        // Reached only when the call above returns true. RenderTemplate takes no argument and
        // reads the list's selection again for itself.
        RenderTemplate();
    }
}

void GlobalTab::RenderTemplate()
{
    const std::optional<MangaStyleTemplate> selected = SelectedTemplate(TemplateListWidget);
    // The selection may be gone by the time the question is answered; then nothing is applied.
    if (!selected) {
        return;
    }
    // Refers to the local copy in `selected`, so it stays valid even if the list is refilled while
    // the handlers run.
    const MangaStyleTemplate& t = *selected;
    // Each control's own handler writes the stored style; a value a control cannot show keeps it.
    if (const int i = FontBox->findText(QString::fromStdString(t.FontType)); i >= 0) {
        // A font missing from the box leaves the current one in place. Moving to another entry
        // runs the box's handler, which stores the name and starts the font check.
        FontBox->setCurrentIndex(i);
    }
    SetSwitch(FontSizeSwitch, t.FontSizeUse);
    // The bold button's own handler can only flip the state, so a given state has to be stored and
    // shown directly.
    GlobalUserConfig.Update([&](UserConfig& c) { c.MangaFontBold = t.FontBold; });
    ShowBold(t.FontBold);
    // Limited before the cast, because a 64-bit size may not fit an int: 5000000000 becomes 512,
    // and 8 becomes 16.
    FontSizeBox->setValue(static_cast<int>(std::clamp<int64_t>(t.FontSize, 16, 512)));
    SetSwitch(FontColorSwitch, t.FontColorUse);
    // A template saved from a fresh template panel has no colours: the current ones stay.
    if (!t.FontColor.empty()) {
        // Colour buttons raise no signal when their text changes, so the settings are written here
        // as well as the display.
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaFontColor = Upper(t.FontColor).toStdString(); });
        ShowColor(FontColorButton, Upper(t.FontColor));
    }
    ShadowSizeBox->setValue(t.ShadowSize);
    if (const int i = ShadowColorTypeBox->findText(QString::fromStdString(t.ShadowColorType)); i >= 0) {
        // A type the box does not list is skipped, and the current one stays; the alignment below
        // is treated alike.
        ShadowColorTypeBox->setCurrentIndex(i);
    }
    if (!t.ShadowColor.empty()) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaBgColor = Upper(t.ShadowColor).toStdString(); });
        ShowColor(ShadowColorButton, Upper(t.ShadowColor));
    }
    if (const int i = AlignmentBox->findText(QString::fromStdString(t.Alignment)); i >= 0) {
        AlignmentBox->setCurrentIndex(i);
    }
    LineHeightBox->setValue(t.TextLineHeight);
    LetterSpacingBox->setValue(t.TextSpacing);
    // A box that already showed the clamped value raised no change: store what the boxes show.
    GlobalUserConfig.Update([this](UserConfig& c) {
        c.MangaFontSize = FontSizeBox->value();
        c.MangaShadowSize = ShadowSizeBox->value();
        c.MangaTextLineHeight = LineHeightBox->value();
        c.MangaTextSpacing = LetterSpacingBox->value();
    });
    ChangeLayoutMethodHor(LayoutId(t.LayoutHor));
    ChangeLayoutMethodVer(LayoutId(t.LayoutVer));
}

void GlobalTab::ClickAddTemplateButton()
{
    if (ConfirmNewTemplate(*this, QStringLiteral("是否要以当前的全局样式为基础新增样式模版？"))) {
        AddTemplate();
    }
}

void GlobalTab::AddTemplate()
{
    // The template is made from the stored settings and not from the controls, which works because
    // the controls' handlers write their changes at once.
    AddNewTemplate(*this, TemplateFromGlobalStyle(GlobalUserConfig.Snapshot(), NewTemplateName(*this)));
}

void InitStylePanels()
{
    GlobalTab& g = GlobalGlobalTab();
    TemplateTab& t = GlobalTemplateTab();
    // UI() sets Window, so a second call stops here instead of building the panels again and
    // doubling each connection.
    if (g.Window) {
        return;
    }
    g.UI();
    t.UI();
    SetStylePanel(1, g.TabScrollArea);
    SetStylePanel(2, t.TabScrollArea);
    Manga& m = GlobalManga();
    // Without a workbench window the panels are still built and placed, but none of its signals
    // are connected.
    if (!m.Window) {
        return;
    }
    // The panel's window is the context of this connection, so it ends with the panel and the
    // lambda does not run on destroyed widgets.
    QObject::connect(m.Window, &MangaWindow::WindowShown, g.Window, [] {
        GlobalTab& tab = GlobalGlobalTab();
        // Fonts are listed on showing only while the box is empty; a filled box is left alone, so
        // the folder is not walked each time.
        if (tab.FontBox->count() == 0) {
            tab.RefreshFontBox();
        }
        // Only the counts are compared: 3 rows against 4 stored templates refill the lists, while
        // a change that keeps the number does not. The cast avoids comparing a signed with an
        // unsigned number.
        if (static_cast<size_t>(tab.TemplateListWidget->count()) != StyleTemplates().size()) {
            RefreshTemplateList();
        }
    });
    if (m.BrushDrawColorButton) {
        QObject::connect(m.BrushDrawColorButton, &QPushButton::clicked, g.Window, [] {
            ChangeColor(QStringLiteral("BrushDrawColor"),
                        QString::fromStdString(GlobalUserConfig.Read(
                            [](const UserConfig& c) { return c.MangaBrushDrawColor; })));
        });
    }
    QObject::connect(m.Window, &MangaWindow::ApplyStoredStyle, g.Window,
                     [] { GlobalGlobalTab().SetConfig(); });
    if (m.FixFontSignalEdit) {
        // The text sent with the signal is ignored; the font to check is read from the settings
        // when the signal arrives.
        m.FixFontSignalEdit->Connect(g.Window, [](const QString&) {
            CheckIsFixFont(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontType; }));
        });
    }
}

} // namespace tolvi::manga
