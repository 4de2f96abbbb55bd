#pragma once

// Building blocks of the style panels (private to src/ui/manga/style).

#include "ui/manga/style/style_panels.h"

#include "core/config/local_yaml_config.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace tolvi::manga::style_detail {

// Options of the shared rows.
struct RowOptions {
    double fontBoxWidth = 200;
    // The text-block panel's rows: size and colour share a row, as do outline width and colour;
    // no size or colour switch, no outline-colour rule, no "自动" direction.
    bool textBlock = false;
};

// Builds the panel's scroll area and content window and rows 1 to 11 into `rows`; returns the
// design y below row 11.
double BuildStyleRows(StyleRows& rows, const RowOptions& options);

// Small shared pieces placed in design pixels.
QLabel* Caption(QWidget* parent, const QString& text, double x, double y);
QLabel* Title(QWidget* parent, const QString& text, double x, double y);
void Divider(QWidget* parent, double y);
QPushButton* IconButton(QWidget* parent, const QString& icon, const QString& tip, double x, double y,
                        double side);
QLabel* TitleBar(QWidget* parent, double y);

// The panel's last rows from design y `y`: a divider, "新增样式模版" with the name box and the add
// button (into `add`), the template list's title bar with one icon button (returned), and the
// list; then the panel's content goes into its scroll area.
QPushButton* BuildTemplateRows(StyleRows& rows, double y, const QString& icon, const QString& tip,
                               QPushButton** add);

// The built-in monochrome drawings by name ("font_bold", "left_hor", ... "bottom_ver").
const QByteArray& StyleSvg(const char* name);

// Toggles a switch as a click does (its handler runs with the new state) when its state differs.
void SetSwitch(SwitchButton* sw, bool on);

// A confirmation box made once into `slot`: title, yes and no texts. Runs it modally with `text`
// and returns whether the yes button was pressed.
bool Confirm(QPointer<QMessageBox>& slot, const QString& title, const QString& text, const QString& yes,
             const QString& no);

// Refills a panel's template list, one row per stored template.
void FillTemplateList(QListWidget* list, const std::vector<MangaStyleTemplate>& templates);

// Row i of a list is a valid index into the stored template list.
bool ValidTemplateRow(int row, size_t count);

// The stored template of the list's current row, or nothing for a row that is none.
std::optional<MangaStyleTemplate> SelectedTemplate(const QListWidget* list);

// The add button of a panel: the name in its name box (trimmed) is checked by the template rules,
// each refusal shown under "新增失败"; then `confirmText` must be answered "新增".
std::string NewTemplateName(const StyleRows& rows);
bool ConfirmNewTemplate(StyleRows& rows, const QString& confirmText);
// Appends `tpl`; on success empties the name box and refills the three template lists.
void AddNewTemplate(StyleRows& rows, const MangaStyleTemplate& tpl);

// The texts of a modify, delete or apply on the selected template; `confirmText` holds "%1" for
// the template's name.
struct TemplateAction {
    const char* refusalTitle;
    const char* refusalText;
    QString confirmTitle;
    QString confirmText;
    QString yes;
};

// Whether the action goes ahead on the current row of `list`: a row that is not a stored template
// is refused with the shared box; otherwise the confirmation in `slot` must be answered yes.
bool ConfirmTemplateAction(const QListWidget* list, QPointer<QMessageBox>& slot,
                           const TemplateAction& action);

} // namespace tolvi::manga::style_detail
