/*
 * Lets the user load, change, add and delete style templates. Choosing a row copies the stored
 * template into the controls, and Values() goes the other way, building a template from the
 * controls and the fields FontBold, FontColor and ShadowColor. The buttons ask first, then pass
 * that template or the current row to the list functions of style_rules.h, which change the stored
 * list. UI() must run before the tab's other methods, since it creates the controls they use.
 */
#include "core/config/local_yaml_config.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/style_rows.h"
#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/switch_button/switch_button.h"

#include <QButtonGroup>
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

namespace tolvi::manga {

using namespace style_detail;

namespace {

QString SwitchLabel(bool on, const char* onText, const char* offText)
{
    return QString::fromUtf8(on ? onText : offText);
}

// Reads the checked button's layout from kLayouts: id 0 gives "start", id 2 gives "end".
// checkedId() is -1 while no button is checked; that case and a missing group give an empty text,
// which a modify takes as "keep the stored layout".
std::string CheckedLayout(QButtonGroup* group)
{
    const int id = group != nullptr ? group->checkedId() : -1;
    return id >= 0 && id <= 2 ? kLayouts[static_cast<size_t>(id)] : "";
}

} // namespace

TemplateTab& GlobalTemplateTab()
{
    static TemplateTab tab;
    return tab;
}

void TemplateTab::UI()
{
    RowOptions options;
    options.fontBoxWidth = 225;
    double y = BuildStyleRows(*this, options);
    QWidget* w = Window;

    // Goes through RunOnGui because a label may only be changed on the GUI thread.
    FontSizeSwitch->ConnectClickedFunc = [this](bool on) {
        RunOnGui(Window, [this, on] { ChangeFontSizeSwitch(on); });
    };
    FontColorSwitch->ConnectClickedFunc = [this](bool on) {
        RunOnGui(Window, [this, on] { ChangeFontColorSwitch(on); });
    };
    QObject::connect(FontBoldButton, &QPushButton::clicked, w, [this] { ClickFontBoldButton(); });
    QObject::connect(FontColorButton, &QPushButton::clicked, w,
                     [this] { ChangeColor(QStringLiteral("TemplateFontColor"), FontColor); });
    QObject::connect(ShadowColorButton, &QPushButton::clicked, w,
                     [this] { ChangeColor(QStringLiteral("TemplateShadowColor"), ShadowColor); });
    QObject::connect(HorGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodHor(id); });
    QObject::connect(VerGroup, &QButtonGroup::idPressed, w, [this](int id) { ChangeLayoutMethodVer(id); });
    // Neutral until a template is selected: no layout button is checked yet.
    FontSizeBox->setValue(16);
    LineHeightBox->setValue(0.1);
    LetterSpacingBox->setValue(1.0);

    // 12, 13. Overwrite the selected template.
    Divider(w, y);
    auto* modify = new QPushButton(QStringLiteral("修改模版"), w);
    modify->setGeometry(CustomSetGeometry(68, y + 10, 100, 30));
    modify->setStyleSheet(QStringLiteral("QPushButton {background: #2F54EB; color: white}"));
    modify->setCursor(HideCursor());
    QObject::connect(modify, &QPushButton::clicked, w, [this] { ClickModifyButton(); });
    y += 50;

    // 14 - 17. New template from the panel; the list with its delete button.
    QPushButton* add = nullptr;
    QPushButton* del = BuildTemplateRows(*this, y, QStringLiteral("manga_trash_can"),
                                         QStringLiteral("<b>删除选中的样式模版</b>"), &add);
    QObject::connect(add, &QPushButton::clicked, w, [this] { ClickAddTemplateButton(); });
    QObject::connect(del, &QPushButton::clicked, w, [this] { ClickDeleteTemplateButton(); });
    // Follows the current row rather than clicks, so moving with the arrow keys loads a template
    // too. The row number is ignored, as it can be -1; the handler asks SelectedTemplate()
    // instead.
    QObject::connect(TemplateListWidget, &QListWidget::currentRowChanged, w,
                     [this](int) { ClickTemplateListWidgetItem(); });
}

void TemplateTab::ChangeFontSizeSwitch(bool on)
{
    AutoFontSizeLabel->setText(SwitchLabel(on, "固定大小", "自动大小"));
}

void TemplateTab::ChangeFontColorSwitch(bool on)
{
    AutoFontColorLabel->setText(SwitchLabel(on, "固定颜色", "自动颜色"));
}

void TemplateTab::ClickFontBoldButton()
{
    FontBold = !FontBold;
    ShowBold(FontBold);
}

// Only shows the choice; Values() reads the layout from the checked button later. An id outside 0
// to 2 has no layout and is dropped.
void TemplateTab::ChangeLayoutMethodHor(int id)
{
    if (id < 0 || id > 2) {
        return;
    }
    ShowLayoutHor(id);
}

void TemplateTab::ChangeLayoutMethodVer(int id)
{
    if (id < 0 || id > 2) {
        return;
    }
    ShowLayoutVer(id);
}

// Loads the selected template into the controls and stores nothing. For a text that a box does not
// offer, findText() gives -1 and the box stays on its present entry.
void TemplateTab::ClickTemplateListWidgetItem()
{
    const std::optional<MangaStyleTemplate> selected = SelectedTemplate(TemplateListWidget);
    if (!selected) {
        return;
    }
    const MangaStyleTemplate& t = *selected;
    if (const int i = FontBox->findText(QString::fromStdString(t.FontType)); i >= 0) {
        FontBox->setCurrentIndex(i);
    }
    SetSwitch(FontSizeSwitch, t.FontSizeUse);
    FontBold = t.FontBold;
    ShowBold(FontBold);
    // Clamped while still 64 bits wide, so the cast to int cannot overflow: a stored 8 shows as
    // 16, a stored 9000 as 512.
    FontSizeBox->setValue(static_cast<int>(std::clamp<int64_t>(t.FontSize, 16, 512)));
    SetSwitch(FontColorSwitch, t.FontColorUse);
    // The field is set along with the button because Values() reads the colour from the field.
    FontColor = QString::fromStdString(t.FontColor).toUpper();
    ShowColor(FontColorButton, FontColor);
    ShadowSizeBox->setValue(t.ShadowSize);
    if (const int i = ShadowColorTypeBox->findText(QString::fromStdString(t.ShadowColorType)); i >= 0) {
        ShadowColorTypeBox->setCurrentIndex(i);
    }
    ShadowColor = QString::fromStdString(t.ShadowColor).toUpper();
    ShowColor(ShadowColorButton, ShadowColor);
    if (const int i = AlignmentBox->findText(QString::fromStdString(t.Alignment)); i >= 0) {
        AlignmentBox->setCurrentIndex(i);
    }
    LineHeightBox->setValue(t.TextLineHeight);
    LetterSpacingBox->setValue(t.TextSpacing);
    ChangeLayoutMethodHor(LayoutId(t.LayoutHor));
    ChangeLayoutMethodVer(LayoutId(t.LayoutVer));
}

// Bold and the two colours come from the fields, everything else from the controls. An empty
// layout can come out of this while no layout button is checked.
MangaStyleTemplate TemplateTab::Values(const std::string& name) const
{
    MangaStyleTemplate t;
    t.Name = name;
    t.FontType = FontBox->currentText().toStdString();
    t.FontSizeUse = FontSizeSwitch->Checked;
    t.FontSize = FontSizeBox->value();
    t.FontColorUse = FontColorSwitch->Checked;
    t.FontColor = FontColor.toStdString();
    t.ShadowSize = ShadowSizeBox->value();
    t.BgColorUse = false;
    t.ShadowColorType = ShadowColorTypeBox->currentText().toStdString();
    t.ShadowColor = ShadowColor.toStdString();
    t.Alignment = AlignmentBox->currentText().toStdString();
    t.TextLineHeight = LineHeightBox->value();
    t.TextSpacing = LetterSpacingBox->value();
    t.LayoutHor = CheckedLayout(HorGroup);
    t.LayoutVer = CheckedLayout(VerGroup);
    t.FontBold = FontBold;
    return t;
}

void TemplateTab::ClickModifyButton()
{
    if (ConfirmTemplateAction(TemplateListWidget, ModifyTemplateMessage,
                              {"修改失败", "请先选中要修改的样式模版", QStringLiteral("修改样式模版"),
                               QStringLiteral("是否要以当前的样式覆盖【%1】模版样式？"),
                               QStringLiteral("修改")})) {
        ModifyTemplate();
    }
}

// The name is left empty because a modify keeps the stored one. With nothing selected the row is
// -1, which ModifyStyleTemplate() turns down as outside the list.
void TemplateTab::ModifyTemplate()
{
    ModifyStyleTemplate(TemplateListWidget->currentRow(), Values({}));
}

void TemplateTab::ClickAddTemplateButton()
{
    if (ConfirmNewTemplate(*this, QStringLiteral("是否要以当前的样式为基础新增样式模版？"))) {
        AddTemplate();
    }
}

void TemplateTab::AddTemplate()
{
    AddNewTemplate(*this, Values(NewTemplateName(*this)));
}

void TemplateTab::ClickDeleteTemplateButton()
{
    if (ConfirmTemplateAction(TemplateListWidget, DelTemplateMessage,
                              {"删除失败", "请先选中要删除的样式模版", QStringLiteral("删除样式模版"),
                               QStringLiteral("是否要删除【%1】样式模版？"), QStringLiteral("删除")})) {
        DeleteTemplate();
    }
}

// The list is rebuilt only after a real deletion, so a refused row leaves the shown list and its
// selection alone.
void TemplateTab::DeleteTemplate()
{
    if (DeleteStyleTemplate(TemplateListWidget->currentRow())) {
        RefreshTemplateList();
    }
}

// clear() loses the choice and the first item added becomes the current one, so the old name is
// set aside and looked up again afterwards. If that font is gone, the first font stays selected.
void TemplateTab::RefreshFontBox()
{
    const QString keep = FontBox->currentText();
    FontBox->clear();
    for (const std::string& name : SortedFontNames(FontPathMapSnapshot())) {
        FontBox->addItem(QString::fromStdString(name));
    }
    if (const int i = FontBox->findText(keep); i >= 0) {
        FontBox->setCurrentIndex(i);
    }
}

} // namespace tolvi::manga
