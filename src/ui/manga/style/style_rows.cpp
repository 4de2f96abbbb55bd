/*
 * Builds the widget rows shared by the style panels, with the saved template list below them, and
 * stores pointers to the widgets in a StyleRows. BuildStyleRows has to run first: it creates the
 * scroll area and content window, and the design y it returns is where later rows can start,
 * ending with BuildTemplateRows. The Show methods then recolour icons on the finished buttons. The
 * template helpers read the stored list afresh, check the name or row, ask the user, and leave the
 * writing to the template rules. Positions are design pixels that CustomSetGeometry and
 * CustomResize convert.
 */
#include "ui/manga/style/style_rows.h"

#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"
#include "ui/switch_button/switch_button.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>

#include <map>

namespace tolvi::manga::style_detail {

namespace {

constexpr const char* kCaptionStyle = "font-size: 9pt; color: #8C8C8C";
constexpr const char* kStripStyle = "background: #F2F3F5";
constexpr const char* kColorButtonStyle = "background: #F2F3F5; color: #434343; border: none";
constexpr const char* kHighlight = "#2F54EB";
constexpr double kLeft = 8;     // the column leaves about 235 design pixels beside its scroll bar
constexpr double kControl = 20; // controls sit this far below their caption

// Swallows wheel events so scrolling the column never changes a value.
class NoWheel : public QObject {
public:
    using QObject::QObject;
    // Returning true ends the event here, so the widget's own wheel handling never runs; other
    // event types return false and go through as usual.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Wheel; }
};

void BlockWheel(QWidget* widget)
{
    // The filter is a child of the widget it guards, so Qt deletes both together and nobody has to
    // keep the pointer.
    widget->installEventFilter(new NoWheel(widget));
}

QComboBox* Combo(QWidget* parent, double x, double y, double w)
{
    auto* box = new QComboBox(parent);
    box->setGeometry(CustomSetGeometry(x, y, w, 25));
    box->setCursor(HideCursor());
    BlockWheel(box);
    return box;
}

template <typename Box> Box* Spin(QWidget* parent, double x, double y, double w)
{
    auto* box = new Box(parent);
    // The C locale fixes the decimal separator to a dot, so 1.5 reads the same whatever the system
    // language is.
    box->setLocale(QLocale::c());
    box->setGeometry(CustomSetGeometry(x, y, w, 25));
    BlockWheel(box);
    return box;
}

QDoubleSpinBox* DoubleSpin(QWidget* parent, double x, double y, double w, double lo, double hi)
{
    auto* box = Spin<QDoubleSpinBox>(parent, x, y, w);
    // Decimals are set before the range because Qt rounds the bounds to the current number of
    // decimals. A fresh box holds 0, and setRange moves that into the range: with bounds 1 and 15
    // the box starts at 1.0, with 0.1 and 3 it starts at 0.1.
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setRange(lo, hi);
    return box;
}

SwitchButton* Switch(QWidget* parent, double x, double y)
{
    auto* sw = new SwitchButton();
    sw->UI(parent, false);
    // Off reads "automatic" and on reads "fixed", so a checked switch stands for a value chosen by
    // hand.
    sw->TextOff = QStringLiteral("自动");
    sw->TextOn = QStringLiteral("固定");
    sw->SetBgColor(QStringLiteral("#DCDFE6"), QStringLiteral("#2F54EB"), QStringLiteral("#597EF7"));
    sw->Window->setGeometry(CustomSetGeometry(x, y, 65, 20));
    return sw;
}

// The button comes back without text or icon; ShowColor fills in both. The size is the one for the
// full panel, and the text-block rows widen it afterwards.
QPushButton* ColorButton(QWidget* parent, double x, double y)
{
    auto* button = new QPushButton(parent);
    button->setGeometry(CustomSetGeometry(x, y, 100, 25));
    button->setStyleSheet(QString::fromLatin1(kColorButtonStyle));
    button->setCursor(HideCursor());
    button->setIconSize(CustomResize(15, 15));
    return button;
}

// No icon is set here, so ShowBold has to run once the button is stored in the StyleRows. The
// transparent background lets the grey square placed under it show through.
QPushButton* BoldButton(QWidget* parent, double x, double y)
{
    auto* button = new QPushButton(parent);
    button->setGeometry(CustomSetGeometry(x, y, 25, 25));
    button->setStyleSheet(QStringLiteral("background: transparent; border: none"));
    button->setToolTip(QStringLiteral("<b>字体加粗</b>"));
    button->setIconSize(CustomResize(18, 18));
    button->setCursor(HideCursor());
    return button;
}

// Three icon radio buttons on a grey strip, in a group with ids 0, 1, 2.
QButtonGroup* LayoutStrip(QWidget* parent, double x, double y, std::array<QPointer<QRadioButton>*, 3> buttons,
                          std::array<const char*, 3> icons, std::array<const char*, 3> tips)
{
    // The strip is created before the buttons because later siblings are stacked on top; made
    // afterwards, it would cover them.
    auto* strip = new QLabel(parent);
    strip->setGeometry(CustomSetGeometry(x, y, 100, 30));
    strip->setStyleSheet(QString::fromLatin1(kStripStyle));
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QRadioButton(parent);
        // The buttons start 5, 37 and 69 pixels into the strip. The last one ends at 94, inside
        // the strip's width of 100.
        button->setGeometry(CustomSetGeometry(x + 5 + 32 * i, y + 2.5, 25, 25));
        // The radio indicator is shrunk to nothing, so the checked state can't be seen on the
        // button itself. HighlightGroup shows it by recolouring the icon.
        button->setStyleSheet(
            QStringLiteral("QRadioButton { background: transparent; spacing: 0px; }"
                           "QRadioButton::indicator { width: 0px; height: 0px; border: none;"
                           " image: none; background: transparent; }"));
        button->setIcon(GetCustomColorSvgIcon(QString(), StyleSvg(icons[i]), QString::fromLatin1(icons[i])));
        button->setIconSize(CustomResize(20, 20));
        button->setCursor(HideCursor());
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(QString::fromUtf8(tips[i]));
        // The ids follow the numbering of LayoutId: 0 for "start", 1 for the middle, 2 for "end".
        // Changing the order of the buttons would break that match.
        group->addButton(button, i);
        *buttons[i] = button;
    }
    return group;
}

void HighlightGroup(std::array<QRadioButton*, 3> buttons, std::array<const char*, 3> icons, int id)
{
    // An id outside 0 to 2 leaves the previous highlight and checked button as they were. The test
    // also protects the buttons[id] access at the end.
    if (id < 0 || id > 2) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // A button is null when it was never built or has already been destroyed; the others are
        // still repainted.
        if (buttons[i] == nullptr) {
            continue;
        }
        const QString colour = i == id ? QString::fromLatin1(kHighlight) : QString();
        buttons[i]->setIcon(GetCustomColorSvgIcon(colour, StyleSvg(icons[i]), QString::fromLatin1(icons[i])));
    }
    // The exclusive group unchecks the previous button by itself. Checking from code emits toggled
    // but not clicked, so a handler connected to clicked does not run from here.
    if (buttons[id] != nullptr) {
        buttons[id]->setChecked(true);
    }
}

// The position in each table is the button id, and each name must be a key of StyleSvg.
// LayoutStrip and HighlightGroup share the tables, so a repaint keeps every button's own drawing.
constexpr std::array<const char*, 3> kHorIcons = {"left_hor", "center_hor", "right_hor"};
constexpr std::array<const char*, 3> kVerIcons = {"top_ver", "center_ver", "bottom_ver"};

} // namespace

QLabel* Caption(QWidget* parent, const QString& text, double x, double y)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    label->setGeometry(CustomSetGeometry(x, y, 110, 20));
    return label;
}

QLabel* Title(QWidget* parent, const QString& text, double x, double y)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(x, y, 200, 25));
    return label;
}

void Divider(QWidget* parent, double y)
{
    auto* line = new QLabel(parent);
    line->setGeometry(CustomSetGeometry(kLeft, y, 220, 1));
    CreateCutLine(line);
}

QPushButton* IconButton(QWidget* parent, const QString& icon, const QString& tip, double x, double y,
                        double side)
{
    auto* button = new QPushButton(parent);
    button->setGeometry(CustomSetGeometry(x, y, side, side));
    button->setIcon(Icon(icon));
    // The icon takes 70 percent of the side, which leaves a margin around it: a side of 30 gives
    // an icon of 21.
    button->setIconSize(CustomResize(side * 0.7, side * 0.7));
    button->setCursor(HideCursor());
    if (!tip.isEmpty()) {
        button->setToolTip(tip);
    }
    return button;
}

QLabel* TitleBar(QWidget* parent, double y)
{
    // The leading spaces serve as the left margin of the text, since the bar itself starts at x 0.
    auto* bar = new QLabel(QStringLiteral("    样式模版列表"), parent);
    bar->setGeometry(CustomSetGeometry(0, y, 235, 30));
    bar->setStyleSheet(QStringLiteral("background-color: #FFF1F0; color: #262626"));
    return bar;
}

QPushButton* BuildTemplateRows(StyleRows& r, double y, const QString& icon, const QString& tip,
                               QPushButton** add)
{
    // The window comes from BuildStyleRows, which therefore has to run before this. With y = 600
    // the divider sits at 600, the title at 610, the name box at 640, the title bar at 680 and the
    // list from 710 to 1110.
    QWidget* w = r.Window;
    Divider(w, y);
    y += 10;
    Title(w, QStringLiteral("新增样式模版"), 8, y);
    r.TemplateText = new QLineEdit(w);
    r.TemplateText->setPlaceholderText(QStringLiteral("输入模版名称"));
    r.TemplateText->setGeometry(CustomSetGeometry(8, y + 30, 200, 25));
    *add = IconButton(w, QStringLiteral("add"), QString(), 210, y + 30, 25);
    (*add)->setStyleSheet(QStringLiteral("QPushButton {background: #2F54EB}"));
    y += 70;

    TitleBar(w, y);
    // Created after the bar so that it lies on top of it, with its right edge at 205 + 30 = 235,
    // where the bar ends.
    QPushButton* action = IconButton(w, icon, tip, 205, y, 30);
    action->setStyleSheet(QStringLiteral("background: transparent; border: none"));
    r.TemplateListWidget = new QListWidget(w);
    r.TemplateListWidget->setIconSize(CustomResize(40, 40));
    r.TemplateListWidget->setSpacing(5);
    r.TemplateListWidget->setGeometry(CustomSetGeometry(0, y + 30, 235, 400));
    r.TemplateListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The children are placed by hand without a layout, so the window can't work out its own
    // height. The scroll area resizes its widget to the viewport, and only this minimum makes it
    // scroll; it leaves 10 pixels below the list, which ends at y + 430.
    w->setMinimumHeight(CustomResize(0, y + 440).height());
    // The window had no parent until now; setWidget makes the scroll area its owner. It comes
    // last, when all the rows are in place.
    r.TabScrollArea->setWidget(w);
    return action;
}

const QByteArray& StyleSvg(const char* name)
{
    // 24 x 24 drawings; every fill is one six-digit colour so the icon can be recoloured.
    static const std::map<std::string, QByteArray> drawings = [] {
        // "#C" in a body is a placeholder: fill="#C" becomes fill="#262626" for the layout icons.
        // A body must not use "#C" for anything else, because every occurrence is replaced.
        const auto svg = [](const char* colour, const char* body) {
            return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">") +
                   QByteArray(body).replace("#C", colour) + QByteArray("</svg>");
        };
        // Takes three left edges and then three widths, while the format string wants them in
        // pairs, hence the mixed argument order. For "right_hor" the bars run from 3 to 21, 9 to
        // 21 and 6 to 21, so they share the right edge; for "center_hor" all three are centred on
        // 12.
        const auto lines = [&](int x0, int x1, int x2, int w0, int w1, int w2) {
            return svg("#262626",
                       QString::asprintf("<rect x=\"%d\" y=\"4\" width=\"%d\" height=\"3\" fill=\"#C\"/>"
                                         "<rect x=\"%d\" y=\"10.5\" width=\"%d\" height=\"3\" fill=\"#C\"/>"
                                         "<rect x=\"%d\" y=\"17\" width=\"%d\" height=\"3\" fill=\"#C\"/>",
                                         x0, w0, x1, w1, x2, w2)
                           .toLatin1()
                           .constData());
        };
        // The same bars turned upright: three top edges, then three heights. For "bottom_ver" the
        // columns end together at 3 + 18, 9 + 12 and 6 + 15, all 21.
        const auto columns = [&](int y0, int y1, int y2, int h0, int h1, int h2) {
            return svg("#262626",
                       QString::asprintf("<rect x=\"4\" y=\"%d\" width=\"3\" height=\"%d\" fill=\"#C\"/>"
                                         "<rect x=\"10.5\" y=\"%d\" width=\"3\" height=\"%d\" fill=\"#C\"/>"
                                         "<rect x=\"17\" y=\"%d\" width=\"3\" height=\"%d\" fill=\"#C\"/>",
                                         y0, h0, y1, h1, y2, h2)
                           .toLatin1()
                           .constData());
        };
        std::map<std::string, QByteArray> out;
        out["font_bold"] =
            svg("#434343", "<path fill=\"#C\" d=\"M6 3h7a5 5 0 0 1 3.4 8.7A5.3 5.3 0 0 1 14 21H6z"
                           "M10 6.5v4h3a2 2 0 0 0 0-4zM10 14v3.5h3.5a1.75 1.75 0 0 0 0-3.5z\"/>");
        out["left_hor"] = lines(3, 3, 3, 18, 12, 15);
        out["center_hor"] = lines(3, 6, 4, 18, 12, 16);
        out["right_hor"] = lines(3, 9, 6, 18, 12, 15);
        out["top_ver"] = columns(3, 3, 3, 18, 12, 15);
        out["center_ver"] = columns(3, 6, 4, 18, 12, 16);
        out["bottom_ver"] = columns(3, 9, 6, 18, 12, 15);
        return out;
    }();
    // The function returns a reference, so the empty result for an unknown name has to outlive the
    // call as well. The map is const and static too, which keeps references to its drawings valid
    // for later use.
    static const QByteArray none;
    const auto it = drawings.find(name);
    return it == drawings.end() ? none : it->second;
}

void SetSwitch(SwitchButton* sw, bool on)
{
    // MousePressEvent flips the state, so calling it on a switch that already has the wanted state
    // would turn it the wrong way. The null test covers the text-block rows, which create no
    // switches.
    if (sw != nullptr && sw->Checked != on) {
        sw->MousePressEvent();
    }
}

bool Confirm(QPointer<QMessageBox>& slot, const QString& title, const QString& text, const QString& yes,
             const QString& no)
{
    // Title and button texts are used only when the box is first made, so a slot has to stay with
    // one kind of question. If the box has been destroyed the QPointer is null again and a new one
    // is built.
    if (slot.isNull()) {
        slot = MessageBox();
        slot->setWindowTitle(title);
        slot->addButton(yes, QMessageBox::YesRole);
        slot->addButton(no, QMessageBox::NoRole);
    }
    // Set on every call, because the text may name a different template each time.
    slot->setText(text);
    ExecShownMessageBox(slot);
    QAbstractButton* pressed = slot->clickedButton();
    // Leaving the box without pressing yes counts as no, including the case where no button was
    // pressed at all.
    return pressed != nullptr && slot->buttonRole(pressed) == QMessageBox::YesRole;
}

void FillTemplateList(QListWidget* list, const std::vector<MangaStyleTemplate>& templates)
{
    if (list == nullptr) {
        return;
    }
    // Rows are refilled in the order of the stored templates, so the row number doubles as the
    // template's index. SelectedTemplate and ConfirmTemplateAction depend on that, so the list
    // must not be sorted or filtered.
    list->clear();
    for (const MangaStyleTemplate& t : templates) {
        auto* item = new QListWidgetItem(Icon(QStringLiteral("font_style")), QString::fromStdString(t.Name));
        item->setSizeHint(CustomResize(250, 50));
        list->addItem(item);
    }
}

bool ValidTemplateRow(int row, size_t count)
{
    // Qt reports -1 when a list has no current row, and that is refused here. With 3 templates,
    // rows 0 to 2 pass and 3 does not.
    return row >= 0 && static_cast<size_t>(row) < count;
}

std::optional<MangaStyleTemplate> SelectedTemplate(const QListWidget* list)
{
    // The row is checked against a fresh copy of the stored templates, not against the rows on
    // screen, which may be out of date. The list pointer itself must not be null.
    std::vector<MangaStyleTemplate> templates = StyleTemplates();
    const int row = list->currentRow();
    if (!ValidTemplateRow(row, templates.size())) {
        return std::nullopt;
    }
    // Moving is fine because the vector is a local copy; the stored template stays intact.
    return std::move(templates[static_cast<size_t>(row)]);
}

std::string NewTemplateName(const StyleRows& rows)
{
    // A name of blanks only becomes empty here, and TemplateNameRefusal then turns it down.
    return rows.TemplateText->text().trimmed().toStdString();
}

bool ConfirmNewTemplate(StyleRows& rows, const QString& confirmText)
{
    // The name is checked before the question, so the user is not asked to confirm something that
    // would be refused. AddStyleTemplate checks again when it writes, as the list may have changed
    // while the box was open.
    if (const std::string why = TemplateNameRefusal(StyleTemplates(), NewTemplateName(rows)); !why.empty()) {
        CreateMessageBox("新增失败", why);
        return false;
    }
    return Confirm(rows.AddTemplateMessage, QStringLiteral("新增样式模版"), confirmText,
                   QStringLiteral("新增"), QStringLiteral("取消"));
}

void AddNewTemplate(StyleRows& rows, const MangaStyleTemplate& tpl)
{
    // On refusal the name box keeps its text, so the user can correct it and try again.
    if (const std::string why = AddStyleTemplate(tpl); !why.empty()) {
        CreateMessageBox("新增失败", why);
        return;
    }
    rows.TemplateText->clear();
    RefreshTemplateList();
}

bool ConfirmTemplateAction(const QListWidget* list, QPointer<QMessageBox>& slot, const TemplateAction& action)
{
    // The stored list is read here only to check the row and get the name. The result doesn't
    // carry the row, and ModifyStyleTemplate and DeleteStyleTemplate check theirs again.
    const std::vector<MangaStyleTemplate> templates = StyleTemplates();
    const int row = list->currentRow();
    if (!ValidTemplateRow(row, templates.size())) {
        CreateMessageBox(action.refusalTitle, action.refusalText);
        return false;
    }
    // The name replaces "%1". The inserted text is not scanned again, so a template name that
    // contains "%1" itself is shown as typed.
    const QString text =
        action.confirmText.arg(QString::fromStdString(templates[static_cast<size_t>(row)].Name));
    return Confirm(slot, action.confirmTitle, text, action.yes, QStringLiteral("取消"));
}

double BuildStyleRows(StyleRows& r, const RowOptions& options)
{
    // The scroll area and the window are both created without a parent. The window gets its owner
    // only in BuildTemplateRows, so that call has to follow.
    r.TabScrollArea = new QScrollArea;
    r.TabScrollArea->setWidgetResizable(true);
    r.TabScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always shown, so the width left for the rows does not change with the height of
    // the content.
    r.TabScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    r.Window = new QWidget;
    QWidget* w = r.Window;

    // 1, 2. Font.
    double y = 10;
    // Here y is the top of the current row. Controls sit kControl below their caption, and a step
    // of 55 covers the caption, a control of 25 and a gap of 10.
    Title(w, QStringLiteral("字体"), kLeft, y);
    y += 30;
    Caption(w, QStringLiteral("类型"), kLeft, y);
    r.FontBox = Combo(w, kLeft, y + kControl, options.fontBoxWidth);
    y += 55;

    if (options.textBlock) {
        // 3, 4. Size beside colour, outline width beside outline colour; no switches, no rule.
        Caption(w, QStringLiteral("大小"), kLeft, y);
        Caption(w, QStringLiteral("颜色"), kLeft + 115, y);
        // The grey square goes in before the bold button, so the transparent button is stacked
        // above it.
        auto* square = new QLabel(w);
        square->setGeometry(CustomSetGeometry(kLeft, y + kControl, 25, 25));
        square->setStyleSheet(QString::fromLatin1(kStripStyle));
        r.FontBoldButton = BoldButton(w, kLeft, y + kControl);
        // Gives the button its first icon. It reads r.FontBoldButton, so it must come after the
        // assignment.
        r.ShowBold(false);
        r.FontSizeBox = Spin<QSpinBox>(w, kLeft + 30, y + kControl, 80);
        // Without this a QSpinBox stops at 99. A fresh box moves up from 0 to 16, and a later
        // setValue outside the range is pulled to the nearest bound.
        r.FontSizeBox->setRange(16, 512);
        r.FontColorButton = ColorButton(w, kLeft + 115, y + kControl);
        // Two columns of 110 fill this layout, so the button grows from the 100 that ColorButton
        // gives it; its right edge is at 8 + 115 + 110 = 233.
        r.FontColorButton->setGeometry(CustomSetGeometry(kLeft + 115, y + kControl, 110, 25));
        y += 55;
        Caption(w, QStringLiteral("轮廓宽度"), kLeft, y);
        Caption(w, QStringLiteral("轮廓颜色"), kLeft + 115, y);
        r.ShadowSizeBox = DoubleSpin(w, kLeft, y + kControl, 110, 0, 32);
        r.ShadowColorButton = ColorButton(w, kLeft + 115, y + kControl);
        r.ShadowColorButton->setGeometry(CustomSetGeometry(kLeft + 115, y + kControl, 110, 25));
        y += 60;
    } else {
        // 3. Size.
        Caption(w, QStringLiteral("大小"), kLeft, y);
        r.AutoFontSizeLabel = new QLabel(QStringLiteral("自动大小"), w);
        r.AutoFontSizeLabel->setStyleSheet(QStringLiteral("font-size: 9pt"));
        r.AutoFontSizeLabel->setGeometry(CustomSetGeometry(kLeft + 40, y, 70, 20));
        // The switch is 20 high beside controls of 25, so 2.5 more centres it on them.
        r.FontSizeSwitch = Switch(w, kLeft, y + kControl + 2.5);
        auto* square = new QLabel(w);
        square->setGeometry(CustomSetGeometry(kLeft + 75, y + kControl, 25, 25));
        square->setStyleSheet(QString::fromLatin1(kStripStyle));
        r.FontBoldButton = BoldButton(w, kLeft + 75, y + kControl);
        r.ShowBold(false);
        r.FontSizeBox = Spin<QSpinBox>(w, kLeft + 110, y + kControl, 90);
        r.FontSizeBox->setRange(16, 512);
        y += 55;

        // 4. Colour.
        Caption(w, QStringLiteral("颜色"), kLeft, y);
        r.AutoFontColorLabel = new QLabel(QStringLiteral("自动颜色"), w);
        r.AutoFontColorLabel->setStyleSheet(QStringLiteral("font-size: 9pt"));
        r.AutoFontColorLabel->setGeometry(CustomSetGeometry(kLeft + 40, y, 70, 20));
        r.FontColorSwitch = Switch(w, kLeft, y + kControl + 2.5);
        r.FontColorButton = ColorButton(w, kLeft + 105, y + kControl);
        y += 55;

        // 5, 6. Outline.
        Caption(w, QStringLiteral("轮廓宽度"), kLeft, y);
        r.ShadowSizeBox = DoubleSpin(w, kLeft, y + kControl, 200, 0, 32);
        y += 55;
        Caption(w, QStringLiteral("轮廓颜色"), kLeft, y);
        r.ShadowColorTypeBox = Combo(w, kLeft, y + kControl, 100);
        // Item i of the box is entry i of kShadowColorTypes, so reordering the table reorders the
        // choices.
        for (const char* type : kShadowColorTypes) {
            r.ShadowColorTypeBox->addItem(QString::fromUtf8(type));
        }
        r.ShadowColorButton = ColorButton(w, kLeft + 105, y + kControl);
        y += 60;
    }

    // 7 - 9. Paragraph.
    Divider(w, y);
    y += 10;
    Title(w, QStringLiteral("段落格式"), kLeft, y);
    y += 30;
    Caption(w, QStringLiteral("方向"), kLeft, y);
    r.AlignmentBox = Combo(w, kLeft, y + kControl, 200);
    // The test below compares pointers, not text, which works because each entry comes from the
    // same array. In the text-block panel the first entry is left out, so item 0 there is
    // kAlignments[1]; an index can't be carried over between the two panels.
    for (const char* alignment : kAlignments) {
        // A single block has a direction of its own: no "自动".
        if (!options.textBlock || alignment != kAlignments[0]) {
            r.AlignmentBox->addItem(QString::fromUtf8(alignment));
        }
    }
    y += 55;

    // 10. Spacing.
    Caption(w, QStringLiteral("行间距"), kLeft, y);
    Caption(w, QStringLiteral("字间距"), kLeft + 105, y);
    // The lower bound above zero keeps lines from collapsing onto each other.
    r.LineHeightBox = DoubleSpin(w, kLeft, y + kControl, 100, 0.1, 3);
    r.LetterSpacingBox = DoubleSpin(w, kLeft + 105, y + kControl, 100, 1, 15);
    y += 55;

    // 11. Layout.
    Caption(w, QStringLiteral("水平对齐"), kLeft, y);
    Caption(w, QStringLiteral("垂直对齐"), kLeft + 105, y);
    // The addresses of the QPointer members are passed so that LayoutStrip can fill them in. The
    // two strips span 8 to 108 and 113 to 213.
    r.HorGroup =
        LayoutStrip(w, kLeft, y + kControl, {&r.LeftHorButton, &r.CenterHorButton, &r.RightHorButton},
                    kHorIcons, {"左对齐", "居中", "右对齐"});
    r.VerGroup =
        LayoutStrip(w, kLeft + 105, y + kControl, {&r.TopVerButton, &r.CenterVerButton, &r.BottomVerButton},
                    kVerIcons, {"顶端对齐", "居中", "底端对齐"});
    y += 65;
    // The text-block rows end at 425 and the full rows at 535; the paragraph part adds 215 to
    // either.
    return y;
}

} // namespace tolvi::manga::style_detail

namespace tolvi::manga {

using namespace style_detail;

// Only the picture changes. The button does not hold the bold state, so the caller has to keep it
// and call this whenever it changes.
void StyleRows::ShowBold(bool on)
{
    if (FontBoldButton) {
        FontBoldButton->setIcon(GetCustomColorSvgIcon(on ? QStringLiteral("#2F54EB") : QString(),
                                                      StyleSvg("font_bold"), QStringLiteral("font_bold")));
    }
}

// Takes the ids that LayoutId returns. The QPointers give null for buttons that no longer exist,
// which HighlightGroup skips.
void StyleRows::ShowLayoutHor(int id)
{
    HighlightGroup({LeftHorButton.data(), CenterHorButton.data(), RightHorButton.data()}, kHorIcons, id);
}

void StyleRows::ShowLayoutVer(int id)
{
    HighlightGroup({TopVerButton.data(), CenterVerButton.data(), BottomVerButton.data()}, kVerIcons, id);
}

void StyleRows::ShowColor(QPushButton* button, const QString& colour)
{
    if (button == nullptr) {
        return;
    }
    // The two spaces separate the text from the colour square. An empty colour leaves only the
    // spaces and removes the icon, so no old square stays behind.
    button->setText(QStringLiteral("  ") + colour);
    button->setIcon(colour.isEmpty() ? QIcon() : GetCustomColorSquareIcon(colour));
}

} // namespace tolvi::manga
