#pragma once

// The translation-history window: the stored translations a page of 100 rows at a time, newest
// first, filtered by substrings of the source and of the translation. A cell can be copied, a row
// deleted, a source or translation edited in place; the whole store exports as TXT, CSV or XLSX.
//
//   GlobalHistory().UI();       // the window builder, once, hidden
//   ShowHistoryWindow();        // the history buttons of the other windows

#include "core/db/sqlite.h"
#include "core/db/translation_store.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace tolvi {

// Lays its widgets out again on every resize.
class HistoryWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(HistoryWindow)

public:
    HistoryWindow() = default;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

struct History {
    QPointer<HistoryWindow> Window;
    QPointer<QLabel> SrcSearchLabel;
    QPointer<QLineEdit> SrcSearchText;
    QPointer<QLabel> TgtSearchLabel;
    QPointer<QLineEdit> TgtSearchText;
    QPointer<QTableWidget> TableWidget;
    QPointer<QPushButton> LastPageButton;
    QPointer<QSpinBox> PageSpinBox;
    QPointer<QLabel> PageLabel;
    QPointer<QPushButton> NextPageButton;
    QPointer<QPushButton> OutputButton;

    // Builds the hidden window and connects its handlers (GUI thread; a second call changes
    // nothing).
    void UI();
};

History& GlobalHistory();

// Paging state (GUI thread only).
inline constexpr int HistoryPageSize = 100;
extern int HistoryPage;        // the current page, from 1
extern int HistoryPageCount;   // at least 1
extern long long HistoryTotal; // rows matching the filters at the last table load

// The handlers (GUI thread).
void ResizeEvent();
// Reads the current page on a background task and fills the table, the total, the title and the
// page row when it is read; a load asked for while another runs replaces the answer of that one.
void RefreshTableData();
void RefreshPageLabel();
// RefreshTableData at once; a change of a search text calls it only after a short pause in
// typing.
void RefreshWindow();
void Paging(const QString& to); // "last", "next" or a page number
void ItemShowMenu(const QPoint& at);
void CopyCell(const QTableWidgetItem* item);
void DeleteRow(const QTableWidgetItem* item);
void ModifyTransData(int row, int column);
// Runs one export for the menu entry "导出为.txt", "导出为.csv" or "导出为.xlsx"; the writer runs
// on a background task and the export button stays disabled until it has ended.
void OutputToFile(const QString& entry);

// The window's title for a store in `state` holding `total` rows that match.
QString HistoryTitle(StoreState state, long long total);

// Shows the window, brings it to the front and reloads it.
void ShowHistoryWindow();

// True while a table load waits for the pause in typing, runs, or has yet to be shown.
bool HistoryLoadPending();

// Test seam: the store read of a load (source filter, translation filter, limit, offset; newest
// first), called on the load's task. Empty restores the store's SelectTranslationsArr.
using HistoryQuery = std::function<TranslationsPage(const std::string& src, const std::string& tgt,
                                                    int64_t limit, int64_t offset)>;
void SetHistoryQuery(HistoryQuery query);

// Test seam: asks for the export folder instead of the folder dialog (an empty answer cancels).
// Empty restores the dialog.
void SetExportFolderChooser(std::function<QString()> choose);

} // namespace tolvi
