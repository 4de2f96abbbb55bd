/*
 * Moves the user's word table between the stored settings and an editable grid. UI builds the
 * widgets once, and each ShowTextLib refills the grid from UserConfig.Filter through SetFilter.
 * The two buttons change only the grid; nothing reaches the settings until a close event runs
 * SaveFilter, which collects the cells with TableRows. The functions share the one record of
 * GlobalTextLib, and those that touch the table return early while it has none.
 */
#include "ui/text_lib/text_lib.h"

#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

namespace tolvi {

namespace {

// These texts are both the labels and the stored values. The first one is the default for new rows
// and for two-cell entries.
constexpr const char* kScopes[] = {"原文", "译文", "固定翻译"};
// Must stay identical to its entry in kScopes, because TableRows compares it with the text of the
// combo box.
constexpr const char* kFixedTranslation = "固定翻译";

QTableWidgetItem* CentredItem(const std::string& text)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// A cell that was never given an item has a null item, as in the rows SetFilter skips; it reads as
// empty text.
std::string CellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text().toStdString() : std::string();
}

} // namespace

TextLib& GlobalTextLib()
{
    static TextLib record;
    return record;
}

void TextLibWindow::closeEvent(QCloseEvent* event)
{
    // A plain hide() does not come here, so LogOut, which hides the visible windows, does not
    // write the old rows back into the settings it has just emptied.
    SaveFilter();
    QWidget::closeEvent(event);
}

void TextLib::UI()
{
    if (Window != nullptr) {
        return;
    }
    // It has no Qt parent; the widgets below are its children and are destroyed with it.
    auto* window = new TextLibWindow;
    Window = window;
    window->setFixedSize(CustomResize(400, 470));
    window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setWindowTitle(QStringLiteral("屏蔽词、替换词、固定翻译 - 设置"));
    window->setObjectName(QStringLiteral("TextLibWindow"));
    window->setStyleSheet(
        QStringLiteral("QWidget { font: 10pt %1; color: #595959; }"
                       "QWidget#TextLibWindow { background: white; }"
                       "QPushButton { font: 15pt %1; background: rgba(255, 255, 255, 0.7); }")
            .arg(AppFontFamily()));

    const QStringList headers = {QStringLiteral("原词"), QStringLiteral("替换/翻译词"),
                                 QStringLiteral("生效范围")};
    TableWidget = new QTableWidget(0, headers.size(), window);
    QTableWidget* table = TableWidget;
    table->setGeometry(CustomSetGeometry(0, 0, 400, 260));
    table->setHorizontalHeaderLabels(headers);
    table->setFrameShape(QFrame::Box);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet(QStringLiteral("QTableWidget { background: rgba(255, 255, 255, 0.7); }"
                                        "QHeaderView::section { background: transparent; }"));
    table->viewport()->setCursor(EditCursor());
    // With CurrentChanged, merely moving to another cell opens its editor, so code that must leave
    // no editor open sets the current cell to (-1, -1).
    table->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                           QAbstractItemView::SelectedClicked);

    auto* add = new QPushButton(QStringLiteral("添加"), window);
    add->setGeometry(CustomSetGeometry(0, 260, 200, 40));
    auto* remove = new QPushButton(QStringLiteral("删除"), window);
    remove->setGeometry(CustomSetGeometry(200, 260, 200, 40));
    for (QPushButton* button : {add, remove}) {
        button->setCursor(HideCursor());
    }
    QObject::connect(add, &QPushButton::clicked, window, &AddFilter);
    QObject::connect(remove, &QPushButton::clicked, window, &DeleteFilter);

    auto* help = new QTextEdit(window);
    help->setGeometry(CustomSetGeometry(0, 300, 400, 170));
    help->setReadOnly(true);
    help->setStyleSheet(QStringLiteral("color: #5B8FF9; background: rgba(255, 255, 255, 0.7);"));
    for (const char* line :
         {"1. 生效范围为[原文]时, 当原文中含有某原词, 则会用相应的替换词替换后再进行翻译\n",
          "2. 生效范围为[译文]时, 当译文中含有某原词, 则会用相应的替换词替换后再显示\n",
          "3. 当[替换/翻译词]一栏留空时, 当[原文/译文]中含有某原词, 则会将其屏蔽\n",
          "3. 生效范围为[固定翻译]时, 当原文中含有某原词, 则会直接用相应的翻译词影响翻译结果"}) {
        // insertPlainText writes at the cursor, so moving it to the end first keeps the lines in
        // order.
        help->moveCursor(QTextCursor::End);
        help->insertPlainText(QString::fromUtf8(line));
    }
}

void ShowTextLib()
{
    TextLib& t = GlobalTextLib();
    if (t.Window.isNull()) {
        return;
    }
    // Only a hidden window is centred; one already open stays where the user moved it.
    if (t.Window->isHidden()) {
        // Over the window it is opened from (the settings window, the workbench).
        CentreOnScreenOf(t.Window, QApplication::activeWindow());
    }
    t.Window->show();
    t.Window->activateWindow();
    SetFilter();
}

QComboBox* CreateComboBox(const std::string& scope)
{
    // Created without a parent: setCellWidget hands it over to the table.
    auto* box = new QComboBox;
    for (const char* s : kScopes) {
        box->addItem(QString::fromUtf8(s), QString::fromUtf8(s));
    }
    // findData gives -1 for an unknown scope, and the box then stays on its first entry, "原文".
    const int at = box->findData(QString::fromStdString(scope));
    if (at >= 0) {
        box->setCurrentIndex(at);
    }
    return box;
}

void SetFilter()
{
    QTableWidget* table = GlobalTextLib().TableWidget;
    if (table == nullptr) {
        return;
    }
    const WordTable rows = GlobalUserConfig.Read([](const UserConfig& c) { return c.Filter; });
    // Going through zero rows drops the old items and combo boxes; otherwise a row skipped below
    // would still show its earlier content.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const std::vector<std::string>& entry = rows[static_cast<size_t>(i)];
        // For example, {"a", "b"} fills its row with scope "原文", while {"a"} or {"", "b"} leaves a
        // blank row that TableRows later drops.
        if (entry.size() < 2 || entry[0].empty()) {
            continue;
        }
        table->setItem(i, 0, CentredItem(entry[0]));
        table->setItem(i, 1, CentredItem(entry[1]));
        table->setCellWidget(i, 2, CreateComboBox(entry.size() == 2 ? kScopes[0] : entry[2]));
    }
    // Nothing is edited until the user picks a cell.
    table->setCurrentCell(-1, -1);
}

void AddFilter()
{
    QTableWidget* table = GlobalTextLib().TableWidget;
    if (table == nullptr) {
        return;
    }
    // The count before the insert is the new row's index: with 3 rows, the new one is row 3. If
    // its word stays empty, it is not saved.
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, CentredItem({}));
    table->setItem(row, 1, CentredItem({}));
    table->setCellWidget(row, 2, CreateComboBox(kScopes[0]));
}

void DeleteFilter()
{
    QTableWidget* table = GlobalTextLib().TableWidget;
    // The current row is -1 after SetFilter, so nothing is removed until the user has picked a
    // cell.
    if (table == nullptr || table->currentRow() < 0) {
        return;
    }
    table->removeRow(table->currentRow());
}

WordTable TableRows()
{
    WordTable out;
    const QTableWidget* table = GlobalTextLib().TableWidget;
    if (table == nullptr) {
        return out;
    }
    for (int row = 0; row < table->rowCount(); ++row) {
        std::string word = CellText(table, row, 0);
        std::string replacement = CellText(table, row, 1);
        const auto* box = qobject_cast<const QComboBox*>(table->cellWidget(row, 2));
        std::string scope = box != nullptr ? box->currentText().toStdString() : std::string();
        // An empty replacement is meaningful outside "固定翻译": ("a", "", "原文") is kept and blocks
        // the word, while ("a", "", "固定翻译") is dropped.
        if (word.empty() || (scope == kFixedTranslation && replacement.empty())) {
            continue;
        }
        out.push_back({std::move(word), std::move(replacement), std::move(scope)});
    }
    return out;
}

void SaveFilter()
{
    QTableWidget* table = GlobalTextLib().TableWidget;
    // Without this return, TableRows would give an empty list for a missing table, and storing it
    // would erase the user's words.
    if (table == nullptr) {
        return;
    }
    // Leaving the current cell commits a cell still being edited when the window closes.
    table->setCurrentCell(-1, -1);
    // Collected before Update, so no widget is read while the settings record is locked.
    WordTable rows = TableRows();
    // One assignment under the record's lock: the cycle and the engine tasks read their snapshot.
    GlobalUserConfig.Update([&rows](UserConfig& c) { c.Filter = std::move(rows); });
    // Has to follow Update, so that the save finds the new rows in the settings.
    handoff::SaveUserConfig();
}

} // namespace tolvi
