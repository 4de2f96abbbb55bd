#include "ui/history/history.h"

#include "core/background.h"
#include "core/db/sqlite.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/system_error.h"
#include "ui/history/history_export.h"
#include "ui/message/message.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvi {

int HistoryPage = 1;
int HistoryPageCount = 1;
long long HistoryTotal = 0;

namespace {

// The text a cell held when the table was filled: an edit is written only when it differs.
constexpr int kLoadedTextRole = Qt::UserRole + 1;

std::function<QString()> g_chooseFolder;

QString ChooseFolder(QWidget* parent)
{
    if (g_chooseFolder) {
        return g_chooseFolder();
    }
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("选择要导出的位置"),
                                             QString::fromStdString(GetDialogStartFolder()));
}

QTableWidgetItem* Cell(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setData(kLoadedTextRole, text);
    if (!editable) {
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    return item;
}

QPushButton* Button(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(HideCursor());
    return button;
}

// A search starts this long after the last key, so that typing a word asks the store once.
constexpr int kSearchPauseMs = 300;

HistoryQuery DefaultQuery()
{
    return [](const std::string& src, const std::string& tgt, int64_t limit, int64_t offset) {
        return SelectTranslationsArr(src, tgt, limit, offset, true);
    };
}

// The table loads, GUI thread only. A load reads the store on a task of its own; one runs at a
// time, and when it ends while a newer one was asked for its answer is stale: it is dropped and
// the newest load starts instead.
HistoryQuery g_query = DefaultQuery();
uint64_t g_loadsAsked = 0;
bool g_loadRunning = false;
QPointer<QTimer> g_searchPause;

// The id and engine columns, as wide as their widest cell; the texts share the rest.
constexpr int kColumnsSizedToContents[] = {0, 1};

// Fits the rows to their wrapped texts again after the columns changed width, once for all the
// columns that changed together.
QPointer<QTimer> g_fitRows;

void ShowPage(const TranslationsPage& page);

void StartLoad()
{
    History& h = GlobalHistory();
    g_loadRunning = true;
    const uint64_t ticket = g_loadsAsked;
    const std::string src = h.SrcSearchText->text().toStdString();
    const std::string tgt = h.TgtSearchText->text().toStdString();
    const int64_t offset = static_cast<int64_t>(HistoryPageSize) * (HistoryPage - 1);
    QWidget* window = h.Window;
    RunBackground(
        [query = g_query, src, tgt, offset, ticket, window] {
            TranslationsPage page = query(src, tgt, HistoryPageSize, offset);
            RunOnGui(window, [ticket, page = std::move(page)] {
                g_loadRunning = false;
                if (ticket != g_loadsAsked) {
                    StartLoad();
                    return;
                }
                ShowPage(page);
            });
        },
        "history-search");
}

} // namespace

QString HistoryTitle(StoreState state, long long total)
{
    switch (state) {
    case StoreState::NotOpen:
        return QStringLiteral("翻译历史(翻译记录正在打开, 打开后自动显示)");
    case StoreState::Failed:
        return QStringLiteral("翻译历史(翻译记录文件无法打开, 翻译历史暂停使用)");
    default:
        break;
    }
    QString title = QStringLiteral("翻译历史(每页最多显示%1行, 数据总量%2行, 排序方式-按时间倒序, "
                                   "双击原文和译文可编辑修改, 右键可复制和删除)")
                        .arg(HistoryPageSize)
                        .arg(total);
    // The rows show meanwhile; what the user may do differently is said in front.
    if (state == StoreState::Upgrading) {
        title.insert(title.indexOf('(') + 1, QStringLiteral("翻译记录正在升级, 完成前不能修改和删除; "));
    } else if (state == StoreState::Indexing) {
        title.insert(title.indexOf('(') + 1, QStringLiteral("搜索索引正在建立, 完成前搜索会慢一些; "));
    }
    return title;
}

namespace {

// The end of a load that is still the newest one: the table, the title and the page row.
void ShowPage(const TranslationsPage& page)
{
    History& h = GlobalHistory();
    HistoryTotal = page.Total;

    // An open editor is committed to its own row now; left open, it would commit into whatever
    // row the fill puts in its place.
    h.TableWidget->setCurrentIndex(QModelIndex());

    {
        // Filling the table is no edit: without the blocker every new cell would reach
        // ModifyTransData.
        const QSignalBlocker blocker(h.TableWidget);
        // The id and engine columns are as wide as their widest cell. Left to measure themselves
        // while the cells go in, they would measure their whole columns again for every new cell
        // (most of a fill's time): they are measured once, when every cell is in.
        QHeaderView* header = h.TableWidget->horizontalHeader();
        for (int column : kColumnsSizedToContents) {
            header->setSectionResizeMode(column, QHeaderView::Fixed);
        }
        h.TableWidget->clearContents();
        h.TableWidget->setRowCount(static_cast<int>(page.Rows.size()));
        int row = 0;
        for (const Translations& t : page.Rows) {
            h.TableWidget->setItem(row, 0, Cell(QString::number(t.ID), false));
            h.TableWidget->setItem(row, 1,
                                   Cell(QString::fromStdString(EngineDisplayName(t.TransType)), false));
            h.TableWidget->setItem(row, 2, Cell(QString::fromStdString(t.Src), true));
            h.TableWidget->setItem(row, 3, Cell(QString::fromStdString(t.Tgt), true));
            ++row;
        }
        for (int column : kColumnsSizedToContents) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
        // The rows are fitted to the columns' new widths here, so the fit that their change asked
        // for is not needed any more.
        h.TableWidget->resizeRowsToContents();
        g_fitRows->stop();
    }
    if (h.Window) {
        h.Window->setWindowTitle(HistoryTitle(TranslationStoreState(), HistoryTotal));
    }
    RefreshPageLabel();
}

// Pages of a history of up to 9,999,900 rows.
constexpr int kPageDigits = 5;

// The widest page number of kPageDigits digits in a font.
QString WidestPageNumber(const QFontMetrics& metrics)
{
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) {
            widest = QLatin1Char(digit);
        }
    }
    return QString(kPageDigits, widest);
}

// The width of a page box that shows `text` whole: its line edit keeps 2 px beside its text and
// 1 px for the cursor, and the style adds the frame and the arrows.
int PageBoxWidth(QSpinBox* box, const QString& text)
{
    box->ensurePolished();
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.frame = box->hasFrame();
    option.buttonSymbols = box->buttonSymbols();
    option.subControls =
        QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    const QFontMetrics metrics = box->fontMetrics();
    const QSize contents(metrics.horizontalAdvance(text) + 2 * 2 + 1, metrics.height());
    return box->style()->sizeFromContents(QStyle::CT_SpinBox, &option, contents, box).width();
}

// The end of an export, on the GUI thread: the button comes back and an error is reported.
void FinishExport(const Error& err)
{
    History& history = GlobalHistory();
    if (history.OutputButton) {
        history.OutputButton->setEnabled(true);
    }
    if (err) {
        const std::string text = Error::FormatV("导出失败: %v", err.Text());
        LogError(text);
        CreateMessageBox(std::string("导出失败"), text);
        return;
    }
    // Rows that wait for space on the disk are not in the store the export read.
    const WaitingRows waiting = TranslationsWaiting();
    if (waiting.waiting > 0) {
        CreateMessageBox("导出翻译历史",
                         "导出成功. 另有" + std::to_string(waiting.waiting) +
                             "条翻译记录还在等待写入磁盘, 没有导出, 腾出空间后再导出一次可以带上它们");
        return;
    }
    CreateMessageBox("导出翻译历史", "导出成功");
}

} // namespace

void HistoryWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResizeEvent();
}

History& GlobalHistory()
{
    static History history;
    return history;
}

void History::UI()
{
    if (Window) {
        return;
    }
    const QString family = AppFontFamily();

    Window = new HistoryWindow();
    Window->resize(CustomResize(1000, 790));
    KeepWithinAvailableArea(Window);
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    Window->setWindowFlags(Window->windowFlags() | Qt::WindowStaysOnTopHint);
    Window->setStyleSheet(QStringLiteral("QWidget {font: 12pt '%1';}").arg(family) + BlueButtonStyle());

    SrcSearchLabel = new QLabel(QStringLiteral("按原文模糊查询:"), Window);
    SrcSearchText = new QLineEdit(Window);
    SrcSearchText->setPlaceholderText(QStringLiteral("请输入要查询的原文"));
    SrcSearchText->setCursor(EditCursor());
    TgtSearchLabel = new QLabel(QStringLiteral("按译文模糊查询:"), Window);
    TgtSearchText = new QLineEdit(Window);
    TgtSearchText->setPlaceholderText(QStringLiteral("请输入要查询的译文"));
    TgtSearchText->setCursor(EditCursor());
    g_searchPause = new QTimer(Window);
    g_searchPause->setSingleShot(true);
    g_searchPause->setInterval(kSearchPauseMs);
    QObject::connect(g_searchPause, &QTimer::timeout, Window, &RefreshWindow);
    for (QLineEdit* search : {SrcSearchText.data(), TgtSearchText.data()}) {
        QObject::connect(search, &QLineEdit::textChanged, Window, [] {
            HistoryPage = 1;
            g_searchPause->start();
        });
        // Enter searches again at once, the same text too: the store may have changed meanwhile
        // (another program writes it), and a search of the text as it is reads it again.
        QObject::connect(search, &QLineEdit::returnPressed, Window, [] {
            HistoryPage = 1;
            RefreshWindow();
        });
    }

    TableWidget = new QTableWidget(Window);
    TableWidget->setColumnCount(4);
    TableWidget->setHorizontalHeaderLabels(
        {QStringLiteral("序号"), QStringLiteral("翻译源"), QStringLiteral("原文"), QStringLiteral("译文")});
    TableWidget->setFrameShape(QFrame::Box);
    TableWidget->verticalHeader()->setVisible(false);
    QHeaderView* header = TableWidget->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultSectionSize(RoundHalfAway(100 * ScreenRate.load()));
    header->setStyleSheet(QStringLiteral("QHeaderView::section {font: 15pt '%1'; background: #5B8FF9; "
                                         "color: white;}")
                              .arg(family));
    header->setSectionResizeMode(QHeaderView::Stretch);
    for (int column : kColumnsSizedToContents) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    TableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    TableWidget->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked);
    TableWidget->setWordWrap(true);
    // A row is as tall as its wrapped text, and a column of another width wraps it anew.
    g_fitRows = new QTimer(TableWidget);
    g_fitRows->setSingleShot(true);
    g_fitRows->setInterval(0);
    QObject::connect(g_fitRows, &QTimer::timeout, TableWidget,
                     [table = TableWidget.data()] { table->resizeRowsToContents(); });
    QObject::connect(header, &QHeaderView::sectionResized, g_fitRows, [] { g_fitRows->start(); });
    TableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(TableWidget, &QTableWidget::cellChanged, Window, &ModifyTransData);
    QObject::connect(TableWidget, &QTableWidget::customContextMenuRequested, Window, &ItemShowMenu);

    LastPageButton = Button(Window, QStringLiteral("<上一页"));
    QObject::connect(LastPageButton, &QPushButton::clicked, Window, [] { Paging(QStringLiteral("last")); });
    PageSpinBox = new QSpinBox(Window);
    PageSpinBox->setLocale(QLocale::c());
    PageSpinBox->setMinimum(1);
    PageSpinBox->setMaximum(1);
    QObject::connect(PageSpinBox, qOverload<int>(&QSpinBox::valueChanged), Window,
                     [](int value) { Paging(QString::number(value)); });
    PageLabel = new QLabel(Window);
    NextPageButton = Button(Window, QStringLiteral("下一页>"));
    QObject::connect(NextPageButton, &QPushButton::clicked, Window, [] { Paging(QStringLiteral("next")); });

    OutputButton = Button(Window, QStringLiteral("导出全部"));
    auto* menu = new QMenu(OutputButton);
    menu->setStyleSheet(BlueMenuStyle());
    for (const QString& entry :
         {QStringLiteral("导出为.txt"), QStringLiteral("导出为.csv"), QStringLiteral("导出为.xlsx")}) {
        QAction* action = menu->addAction(entry);
        QObject::connect(action, &QAction::triggered, Window, [entry] { OutputToFile(entry); });
    }
    OutputButton->setMenu(menu);

    // A store that opens or changes its state while the window is shown is shown anew.
    SetTranslationStoreListener([] {
        RunOnGui(QCoreApplication::instance(), [] {
            if (GlobalHistory().Window && GlobalHistory().Window->isVisible()) {
                RefreshWindow();
            }
        });
    });

    ResizeEvent();
}

void ResizeEvent()
{
    History& h = GlobalHistory();
    if (!h.Window) {
        return;
    }
    const double rx = h.Window->width() / 1000.0;
    const double ry = h.Window->height() / 790.0;
    // Each edge rounded on its own, so that widgets placed edge to edge never cover each other.
    auto place = [rx, ry](QWidget* widget, double x, double y, double w, double height) {
        const int left = RoundHalfAway(x * rx);
        const int top = RoundHalfAway(y * ry);
        widget->setGeometry(left, top, RoundHalfAway((x + w) * rx) - left,
                            RoundHalfAway((y + height) * ry) - top);
    };
    constexpr double kLabelW = 140, kRowH = 30, kButtonW = 100;
    const double editW = 1000 - 20 - kLabelW;
    place(h.SrcSearchLabel, 10, 0, kLabelW, kRowH);
    place(h.SrcSearchText, 10 + kLabelW, 0, editW, kRowH);
    place(h.TgtSearchLabel, 10, kRowH, kLabelW, kRowH);
    place(h.TgtSearchText, 10 + kLabelW, kRowH, editW, kRowH);
    place(h.TableWidget, 0, 2 * kRowH, 1000, 790 - 3 * kRowH);
    const double rowY = 790 - kRowH;
    // The export button ends where the search fields end, as wide as its text and menu arrow need:
    // at the window's edge its rounded corner and the arrow were cut.
    const double exportW = std::max(kButtonW, h.OutputButton->sizeHint().width() / rx);
    const double exportX = 1000 - 10 - exportW;
    place(h.OutputButton, exportX, rowY, exportW, kRowH);
    // The page box and the page count beside it hold the widest page number of a history of a
    // few million rows at any width of the window; the page buttons on both sides make room.
    constexpr double kGap = 25;
    h.PageLabel->ensurePolished();
    const QString widest = WidestPageNumber(h.PageSpinBox->fontMetrics());
    const double boxW = std::max(kButtonW / 2, PageBoxWidth(h.PageSpinBox, widest) / rx);
    const QString widestCount = QStringLiteral("/%1页").arg(widest); // as RefreshPageLabel writes it
    const double countW =
        std::max(kButtonW * 3 / 4, h.PageLabel->fontMetrics().horizontalAdvance(widestCount) / rx + kGap);
    const double spread = (boxW + countW - kButtonW * 5 / 4) / 2;
    const double lastX = 325 - spread;
    const double spinX = lastX + kButtonW + kGap;
    place(h.LastPageButton, lastX, rowY, kButtonW, kRowH);
    place(h.PageSpinBox, spinX, rowY, boxW, kRowH);
    place(h.PageLabel, spinX + boxW, rowY, countW, kRowH);
    place(h.NextPageButton, spinX + boxW + countW, rowY, kButtonW, kRowH);
}

void RefreshTableData()
{
    History& h = GlobalHistory();
    if (!h.TableWidget) {
        return;
    }
    ++g_loadsAsked;
    if (!g_loadRunning) {
        StartLoad();
    }
}

void RefreshPageLabel()
{
    History& h = GlobalHistory();
    // Ceiling division: exactly one full page is one page, and an empty store still has page 1.
    HistoryPageCount =
        static_cast<int>(std::max<long long>(1, (HistoryTotal + HistoryPageSize - 1) / HistoryPageSize));
    if (!h.PageLabel) {
        return;
    }
    h.PageLabel->setText(QStringLiteral("/%1页").arg(HistoryPageCount));
    // Set from here, the spin box must not page again.
    const QSignalBlocker blocker(h.PageSpinBox);
    h.PageSpinBox->setMaximum(HistoryPageCount);
    if (h.PageSpinBox->value() != HistoryPage) {
        h.PageSpinBox->setValue(HistoryPage);
    }
}

void RefreshWindow()
{
    // Asked for now, a search still waiting for the pause is part of this load.
    if (g_searchPause) {
        g_searchPause->stop();
    }
    RefreshTableData();
}

void Paging(const QString& to)
{
    if (to == QLatin1String("last")) {
        if (HistoryPage < 2) {
            return;
        }
        --HistoryPage;
    } else if (to == QLatin1String("next")) {
        if (HistoryPage >= HistoryPageCount) {
            return;
        }
        ++HistoryPage;
    } else {
        bool ok = false;
        const int page = to.toInt(&ok);
        HistoryPage = ok ? page : 0;
    }
    HistoryPage = std::clamp(HistoryPage, 1, std::max(1, HistoryPageCount));
    RefreshWindow();
}

void ItemShowMenu(const QPoint& at)
{
    History& h = GlobalHistory();
    QTableWidgetItem* item = h.TableWidget ? h.TableWidget->itemAt(at) : nullptr;
    if (item == nullptr) {
        return;
    }
    const QPointer<QTableWidget> table = h.TableWidget;
    const int row = item->row();
    const int column = item->column();
    QMenu menu(h.TableWidget);
    menu.setStyleSheet(BlueMenuStyle());
    QAction* copy = menu.addAction(QStringLiteral("复制"));
    QAction* remove = menu.addAction(QStringLiteral("删除"));
    QAction* chosen = menu.exec(QCursor::pos());
    // The table may have been reloaded while the menu was open: look the cell up again.
    QTableWidgetItem* now = table ? table->item(row, column) : nullptr;
    if (chosen == copy) {
        CopyCell(now);
    } else if (chosen == remove) {
        DeleteRow(now);
    }
}

void CopyCell(const QTableWidgetItem* item)
{
    if (item != nullptr) {
        QGuiApplication::clipboard()->setText(item->text());
    }
}

void DeleteRow(const QTableWidgetItem* item)
{
    History& h = GlobalHistory();
    if (item == nullptr || !h.TableWidget) {
        return;
    }
    const QTableWidgetItem* idCell = h.TableWidget->item(item->row(), 0);
    if (idCell == nullptr) {
        return;
    }
    if (Error err = DeleteTranslationsByID(idCell->text().toLongLong())) {
        CreateMessageBox(std::string("删除翻译历史"), Error::FormatV("删除失败: %v", err.Text()));
        return;
    }
    RefreshWindow();
    CreateMessageBox("删除翻译历史", "删除成功");
}

void ModifyTransData(int row, int column)
{
    History& h = GlobalHistory();
    if (!h.TableWidget || (column != 2 && column != 3)) {
        return;
    }
    QTableWidgetItem* item = h.TableWidget->item(row, column);
    const QTableWidgetItem* idCell = h.TableWidget->item(row, 0);
    if (item == nullptr || idCell == nullptr) {
        return;
    }
    const QString text = item->text();
    if (text.isEmpty() || text == item->data(kLoadedTextRole).toString()) {
        return;
    }
    const char* key = column == 2 ? "src" : "tgt";
    if (Error err = ModifyTranslations(idCell->text().toLongLong(), {{key, text.toStdString()}})) {
        CreateMessageBox(std::string("修改翻译历史"), Error::FormatV("修改失败:\n%v", err.Text()));
        return;
    }
    const QSignalBlocker blocker(h.TableWidget);
    item->setData(kLoadedTextRole, text);
}

void OutputToFile(const QString& entry)
{
    History& h = GlobalHistory();
    if (!h.OutputButton || !h.OutputButton->isEnabled()) {
        return;
    }
    h.OutputButton->setEnabled(false);

    const QString folder = ChooseFolder(h.Window);
    if (folder.isEmpty()) {
        h.OutputButton->setEnabled(true);
        return;
    }
    const std::string dir = folder.toStdString();
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) {
        FinishExport(Error(SystemErrorText("stat " + dir, errno)));
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        FinishExport(Error(SystemErrorText("stat " + dir, ENOTDIR)));
        return;
    }

    using Writer = Error (*)(const std::string&, const TranslationPageReader&);
    Writer writer = nullptr;
    std::string name;
    if (entry == QStringLiteral("导出为.txt")) {
        writer = &CreateTxtWriter;
        name = "栗糕翻译历史.txt";
    } else if (entry == QStringLiteral("导出为.csv")) {
        writer = &CreateCSVWriter;
        name = "栗糕翻译历史.csv";
    } else if (entry == QStringLiteral("导出为.xlsx")) {
        writer = &CreateXlsxWriter;
        name = "栗糕翻译历史.xlsx";
    } else {
        h.OutputButton->setEnabled(true);
        return;
    }
    const std::string path = dir + "/" + name;
    QWidget* window = h.Window;
    RunBackground(
        [writer, path, window] {
            Error err = writer(path, StorePageReader());
            RunOnGui(window, [err] { FinishExport(err); });
        },
        "history-export");
}

void ShowHistoryWindow()
{
    History& h = GlobalHistory();
    if (!h.Window) {
        return;
    }
    h.Window->show();
    h.Window->activateWindow();
    h.Window->raise();
    RefreshWindow();
}

bool HistoryLoadPending()
{
    return g_loadRunning || (g_searchPause && g_searchPause->isActive());
}

void SetHistoryQuery(HistoryQuery query)
{
    g_query = query ? std::move(query) : DefaultQuery();
}

void SetExportFolderChooser(std::function<QString()> choose)
{
    g_chooseFolder = std::move(choose);
}

} // namespace tolvi
