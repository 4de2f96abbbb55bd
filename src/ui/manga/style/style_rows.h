#pragma once

// Building blocks of the style panels (private to src/ui/manga/style).

#include "ui/manga/style/style_panels.h"

#include <QByteArray>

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
